#pragma once

#include <atomic>
#include <string>

#include "support/local_server.hpp"

namespace tavrin::testing {

// Serves a proxy auto-configuration script at "/proxy.pac" on 127.0.0.1 and counts its fetches.
class PacServer {
 public:
  explicit PacServer(std::string script);

  std::string url() const { return server_.url("/proxy.pac"); }
  int fetches() const { return fetches_; }

 private:
  std::string script_;
  std::atomic<int> fetches_ = 0;
  LocalServer server_;
};

}  // namespace tavrin::testing
