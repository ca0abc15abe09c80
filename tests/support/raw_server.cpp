/*
 * Plays an HTTP server at socket level, so an answer goes out byte for byte as the responder gives
 * it. The constructor binds the listener and starts one thread, which takes a client, reads its
 * request head, records it, sends the reply and closes. The recorded heads and the hang-up count
 * are shared with the test's thread under one mutex. The destructor shuts the listener down to
 * wake the thread from its accept, then joins it.
 */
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

namespace {

void send_all(int client, std::string_view rest) {
  while (!rest.empty()) {
    // MSG_NOSIGNAL makes a send to a client that has gone return an error instead of raising
    // SIGPIPE, which would end the test process.
    const ssize_t n = ::send(client, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

RawServer::RawServer(Responder responder)
    : RawServer(ReplyResponder([responder = std::move(responder)](const std::string& head) {
        return RawReply{responder(head), {}, {}};
      })) {}

RawServer::RawServer(ReplyResponder responder) : responder_(std::move(responder)) {
  // Bound before the thread starts, because serve() reads listener_ at once.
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

int RawServer::hang_ups() const {
  std::lock_guard lock(mutex_);
  return hang_ups_;
}

bool RawServer::hung_up_during(int client, std::chrono::milliseconds pause) {
  // A fixed end time: an interrupted poll or bytes from the client don't start the wait anew.
  const auto until = std::chrono::steady_clock::now() + pause;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd watch{client, POLLIN | POLLRDHUP, 0};
    if (::poll(&watch, 1, static_cast<int>(left.count())) <= 0) continue;
    if ((watch.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) return true;
    char buffer[4096];
    // Bytes that arrive during the pause are read and dropped; left in the socket, they would make
    // each poll return at once.
    if (::recv(client, buffer, sizeof buffer, 0) <= 0) return true;
  }
}

std::string RawServer::header(const std::string& request_head, std::string_view name) {
  std::string lower_head = request_head;
  std::ranges::transform(lower_head, lower_head.begin(),
                         [](unsigned char c) { return std::tolower(c); });
  // The leading line break ties the name to the start of a line, so "Range" isn't found inside
  // "If-Range:". Lowercasing keeps the length, so the position found also fits the original head.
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
      // A client that closes early leaves a partial or empty head, which is still recorded and
      // answered.
      if (n <= 0) break;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(head);
    }
    // Called without the mutex, so a responder may itself call requests() or hang_ups().
    const RawReply reply = responder_(head);
    send_all(client, reply.bytes);
    if (reply.pause.count() > 0) {
      if (hung_up_during(client, reply.pause)) {
        std::lock_guard lock(mutex_);
        ++hang_ups_;
      } else {
        send_all(client, reply.after_pause);
      }
    }
    ::shutdown(client, SHUT_WR);
    // Let the peer read everything before the socket goes.
    while (::recv(client, buffer, sizeof buffer, 0) > 0) {
    }
    ::close(client);
  }
}

}  // namespace tavrin::testing
