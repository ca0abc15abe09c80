#pragma once

#include <sys/types.h>

#include <string>

#include "support/temp_dir.hpp"

namespace tavrin::testing {

// A web server on 127.0.0.1 speaking TLS with a certificate no authority signed (a fresh
// self-signed one), whose Date is `days_off` days off this computer's clock
// (tests/fixtures/tls-server.py, run by python3). Every GET or HEAD is answered 200. `error` is
// empty when it runs.
class TlsServer {
 public:
  explicit TlsServer(double days_off);
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  std::string url(const std::string& path) const;

  std::string error;

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace tavrin::testing
