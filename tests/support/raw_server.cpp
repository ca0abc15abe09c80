#include "support/raw_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "support/local_server.hpp"

namespace tavrin::testing {

RawServer::RawServer(Responder responder) : responder_(std::move(responder)) {
  port_ = bind_loopback(listener_, true);
  thread_ = std::thread([this] { serve(); });
}

RawServer::~RawServer() {
  ::shutdown(listener_, SHUT_RDWR);
  thread_.join();
  ::close(listener_);
}

std::string RawServer::url(std::string_view path) const { return loopback_url(port_, path); }

std::vector<std::string> RawServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::string RawServer::header(const std::string& request_head, std::string_view name) {
  std::string lower_head = request_head;
  std::ranges::transform(lower_head, lower_head.begin(),
                         [](unsigned char c) { return std::tolower(c); });
  std::string key = "\r\n" + std::string(name) + ":";
  std::ranges::transform(key, key.begin(), [](unsigned char c) { return std::tolower(c); });
  const auto at = lower_head.find(key);
  if (at == std::string::npos) return {};
  auto start = at + key.size();
  while (start < request_head.size() && request_head[start] == ' ') ++start;
  return request_head.substr(start, request_head.find("\r\n", start) - start);
}

void RawServer::serve() {
  while (true) {
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;  // the listener was shut down
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(head);
    }
    const std::string answer = responder_(head);
    std::string_view rest = answer;
    while (!rest.empty()) {
      const ssize_t n = ::send(client, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::shutdown(client, SHUT_WR);
    // Let the peer read everything before the socket goes.
    while (::recv(client, buffer, sizeof buffer, 0) > 0) {
    }
    ::close(client);
  }
}

}  // namespace tavrin::testing
