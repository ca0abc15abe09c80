#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tavrin::testing {

// A one-connection-at-a-time HTTP/1.0-style server on 127.0.0.1 that answers every request with
// the bytes the responder gives and then closes the connection. For answers a full HTTP server
// library would refuse to give (bodies ended by the close, Range values beyond 63 bits).
class RawServer {
 public:
  using Responder = std::function<std::string(const std::string& request_head)>;
  explicit RawServer(Responder responder);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  std::string url(std::string_view path) const;
  // The request heads received, in order.
  std::vector<std::string> requests() const;
  // The value of a header in a request head, empty when absent.
  static std::string header(const std::string& request_head, std::string_view name);

 private:
  void serve();

  Responder responder_;
  int listener_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace tavrin::testing
