/*
 * Accepts loopback connections on one background thread, one at a time, stores each request's raw
 * head and body, and answers with the fixed status. requests() copies the list under the mutex
 * that serve() holds while appending. The destructor shuts the listener down to end the thread,
 * joins it, and only then closes the socket.
 */
#include "support/upload_capture_server.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "support/local_server.hpp"
#include "support/raw_server.hpp"

namespace tavrin::testing {

UploadCaptureServer::UploadCaptureServer(int status) : status_(status) {
  port_ = bind_loopback(listener_, true);
  thread_ = std::thread([this] { serve(); });
}

UploadCaptureServer::~UploadCaptureServer() {
  ::shutdown(listener_, SHUT_RDWR);
  thread_.join();
  ::close(listener_);
}

std::string UploadCaptureServer::url(std::string_view path) const {
  return loopback_url(port_, path);
}

std::vector<UploadCaptureServer::Request> UploadCaptureServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void UploadCaptureServer::serve() {
  while (true) {
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;  // the listener was shut down
    std::string received;
    char buffer[16384];
    std::size_t head_end = std::string::npos;
    std::size_t body_size = 0;
    // The 4 is the blank line's CRLF CRLF: with head_end 100 and Content-Length 20, reading goes
    // on until 124 bytes are in.
    while (head_end == std::string::npos || received.size() < head_end + 4 + body_size) {
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      received.append(buffer, static_cast<std::size_t>(n));
      if (head_end == std::string::npos) {
        head_end = received.find("\r\n\r\n");
        if (head_end != std::string::npos) {
          const std::string length =
              RawServer::header(received.substr(0, head_end + 2), "Content-Length");
          body_size = std::strtoull(length.c_str(), nullptr, 10);
        }
      }
    }
    if (head_end != std::string::npos) {
      std::lock_guard lock(mutex_);
      requests_.push_back({received.substr(0, head_end + 2), received.substr(head_end + 4)});
    }
    const std::string answer = "HTTP/1.1 " + std::to_string(status_) +
                               " Answer\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
    ::shutdown(client, SHUT_WR);
    // Drains what the client still sends, since closing with unread bytes can reset the connection
    // and lose the answer.
    while (::recv(client, buffer, sizeof buffer, 0) > 0) {
    }
    ::close(client);
  }
}

}  // namespace tavrin::testing
