#pragma once

#include <httplib.h>

#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace tavrin::testing {

// "http://127.0.0.1:{port}{path}"
std::string loopback_url(int port, std::string_view path);

// A TCP socket bound to 127.0.0.1 on an ephemeral port (listening when asked); throws when that
// fails. The caller closes `fd`. Gives the port.
int bind_loopback(int& fd, bool listening);

// An HTTP server on 127.0.0.1 with an ephemeral port, running until the object ends. Routes are
// registered by the set-up function before the server starts listening.
class LocalServer {
 public:
  explicit LocalServer(const std::function<void(httplib::Server&)>& setup);
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:{port}{path}"
  std::string url(std::string_view path) const;

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// A port on 127.0.0.1 that refuses connections (bound, never listening).
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  int port() const { return port_; }
  std::string url(std::string_view path) const;

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace tavrin::testing
