#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tavrin::testing {

// One answer: `bytes` at once; then, when `pause` is set, a wait that ends early when the client
// hangs up, and after a full wait `after_pause`.
struct RawReply {
  std::string bytes;
  std::chrono::milliseconds pause{0};
  std::string after_pause;
};

// A one-connection-at-a-time HTTP/1.0-style server on 127.0.0.1 that answers every request with
// the bytes the responder gives and then closes the connection. For answers a full HTTP server
// library would refuse to give (bodies ended by the close or cut off, Range values beyond 63 bits,
// broken or repeated Content-Length, a head and then a pause).
class RawServer {
 public:
  using Responder = std::function<std::string(const std::string& request_head)>;
  using ReplyResponder = std::function<RawReply(const std::string& request_head)>;
  explicit RawServer(Responder responder);
  explicit RawServer(ReplyResponder responder);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  std::string url(std::string_view path) const;
  // The request heads received, in order.
  std::vector<std::string> requests() const;
  // How many clients hung up during a pause, before the rest of their answer was sent.
  int hang_ups() const;
  // The value of a header in a request head, empty when absent.
  static std::string header(const std::string& request_head, std::string_view name);

 private:
  void serve();
  // Waits up to `pause` for the client; true when it hung up meanwhile.
  static bool hung_up_during(int client, std::chrono::milliseconds pause);

  ReplyResponder responder_;
  int listener_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  int hang_ups_ = 0;
  std::thread thread_;
};

}  // namespace tavrin::testing
