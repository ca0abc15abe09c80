#include "support/local_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace tavrin::testing {

LocalServer::LocalServer(const std::function<void(httplib::Server&)>& setup) {
  // Handlers are registered before the thread starts, so no request can miss them.
  setup(server_);
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind a local port");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // stop() does nothing until the loop runs: a server that is stopped before would never end.
  while (!server_.is_running()) std::this_thread::yield();
}

LocalServer::~LocalServer() {
  server_.stop();
  // Destroying a thread that is still joinable would terminate the process.
  thread_.join();
}

std::string loopback_url(int port, std::string_view path) {
  return "http://127.0.0.1:" + std::to_string(port) + std::string(path);
}

int bind_loopback(int& fd, bool listening) {
  fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // sin_port is 0, so bind picks a free port and getsockname writes it back into `address`.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      (listening && ::listen(fd, 16) != 0) ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot bind a local port");
  }
  return ntohs(address.sin_port);
}

std::string LocalServer::url(std::string_view path) const { return loopback_url(port_, path); }

// Bound but not listening: the port stays taken, and connections to it are refused.
RefusingPort::RefusingPort() : port_(bind_loopback(fd_, false)) {}

RefusingPort::~RefusingPort() { ::close(fd_); }

std::string RefusingPort::url(std::string_view path) const { return loopback_url(port_, path); }

}  // namespace tavrin::testing
