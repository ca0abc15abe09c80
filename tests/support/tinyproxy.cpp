/*
 * Runs tinyproxy as a child process and learns from its log what it was asked. The constructor
 * writes a configuration for a free port, starts the process and waits until the port accepts
 * connections; after five failed starts it throws. requests() reads the log afresh on each call.
 */
#include "support/tinyproxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/local_server.hpp"

namespace tavrin::testing {
namespace {

// A port that was free a moment ago.
int free_port() {
  int fd = -1;
  // Binding makes the system pick the port; the socket is closed again so that tinyproxy can bind
  // it.
  const int port = bind_loopback(fd, false);
  ::close(fd);
  return port;
}

// Tries a real connection and closes it without sending a request.
bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool connected =
      fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) ::close(fd);
  return connected;
}

}  // namespace

TinyProxy::TinyProxy(std::optional<Credentials> basic_auth) {
  // The port is chosen before tinyproxy takes it: another process may take it first, so a proxy
  // that ends at once is started again on another.
  for (int start = 0; start < 5 && !process_; ++start) {
    port_ = free_port();
    std::ostringstream config;
    config << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 30\nLogFile \""
           << (folder_ / "tinyproxy.log").string() << "\"\nLogLevel Info\nAllow 127.0.0.1\n"
           << "MaxClients 20\n";
    if (basic_auth)
      config << "BasicAuth " << basic_auth->user << " " << basic_auth->password << "\n";
    write_file(folder_ / "tinyproxy.conf", config.str());
    auto process = std::make_unique<ChildProcess>(
        std::vector<std::string>{"tinyproxy", "-d", "-c", (folder_ / "tinyproxy.conf").string()});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Stops early when the process ends, for example because its port was taken, instead of
    // waiting out the ten seconds.
    while (!process->ended() && !accepts(port_) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // An open port alone proves nothing, since another program may hold it, so the process must be
    // running too. Otherwise the loop tries again with a new port.
    if (!process->ended() && accepts(port_)) process_ = std::move(process);
  }
  if (!process_) throw std::runtime_error("tinyproxy did not start");
}

std::string TinyProxy::authority() const { return "127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> TinyProxy::requests() const {
  // "CONNECT   Dec 18 01:53:11.265 [2329]: Request (file descriptor 5): GET http://… HTTP/1.1"
  std::vector<std::string> requests;
  std::istringstream log(read_file(folder_ / "tinyproxy.log"));
  constexpr std::string_view kMark = "): ";
  for (std::string line; std::getline(log, line);) {
    const auto request = line.find("Request (file descriptor ");
    if (request == std::string::npos) continue;
    // The search for "): " starts at the request mark, so earlier text in the line can't match.
    // "Request (file descriptor 5): CONNECT host:443 HTTP/1.1" gives "CONNECT host:443 HTTP/1.1",
    // and cutting at the last " HTTP/" leaves "CONNECT host:443".
    std::string text = line.substr(line.find(kMark, request) + kMark.size());
    if (const auto version = text.rfind(" HTTP/"); version != std::string::npos)
      text.resize(version);
    requests.push_back(std::move(text));
  }
  return requests;
}

}  // namespace tavrin::testing
