/*
 * Makes a certificate with the openssl command, then forks a python3 child that serves with it and
 * reports its port through a pipe. A step that fails leaves a message in `error`, so url() is
 * meaningful only while `error` is empty. The destructor kills and reaps the child.
 */
#include "support/tls_server.hpp"

#include <fmt/core.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace tavrin::testing {

TlsServer::TlsServer(double days_off) {
  const auto cert = dir_ / "cert.pem";
  const auto key = dir_ / "key.pem";
  const std::string make_cert = fmt::format(
      "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -keyout '{}' "
      "-out '{}' 2>/dev/null",
      key.string(), cert.string());
  if (std::system(make_cert.c_str()) != 0) {
    error = "openssl could not make a certificate";
    return;
  }
  int out[2];
  if (::pipe(out) != 0) {
    error = "no pipe";
    return;
  }
  const std::string script = std::string(TAVRIN_TEST_FIXTURES) + "/tls-server.py";
  const std::string days = fmt::format("{}", days_off);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    ::execlp("python3", "python3", script.c_str(), cert.c_str(), key.c_str(), days.c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  // The first line is the port; it comes once the server listens.
  std::string line;
  // The parent has closed its write end, so a child that exits without printing a port ends this
  // loop with end of file.
  char c = 0;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  port_ = std::atoi(line.c_str());
  if (port_ <= 0) error = "the TLS server did not start (python3 " + script + ")";
}

TlsServer::~TlsServer() {
  // pid_ is still -1 if no child was started, and kill(-1) would signal every process this user
  // may signal.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

std::string TlsServer::url(const std::string& path) const {
  return fmt::format("https://127.0.0.1:{}{}", port_, path);
}

}  // namespace tavrin::testing
