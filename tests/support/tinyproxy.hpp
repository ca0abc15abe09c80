#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::testing {

// A real HTTP proxy (tinyproxy) on 127.0.0.1 with its configuration and log in a folder of its
// own, running until the object ends. With `basic_auth` ("user", "password") it answers 407 to
// requests without those credentials.
class TinyProxy {
 public:
  struct Credentials {
    std::string user;
    std::string password;
  };
  explicit TinyProxy(std::optional<Credentials> basic_auth = std::nullopt);
  TinyProxy(const TinyProxy&) = delete;
  TinyProxy& operator=(const TinyProxy&) = delete;

  int port() const { return port_; }
  // "127.0.0.1:{port}"
  std::string authority() const;
  // The requests it received, as "METHOD target" in order ("GET http://…", "CONNECT host:port").
  std::vector<std::string> requests() const;

 private:
  TempDir folder_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace tavrin::testing
