#include "support/signing_key.hpp"

#include <fmt/core.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace tavrin::testing {
namespace {

void run(const std::string& command) {
  if (std::system((command + " > /dev/null").c_str()) != 0) {
    throw std::runtime_error("failed: " + command);
  }
}

}  // namespace

SigningKey::SigningKey() {
  run(fmt::format("minisign -G -W -p '{}' -s '{}'", (dir_ / "key.pub").string(),
                  (dir_ / "key.sec").string()));
  std::istringstream lines(read_file(dir_ / "key.pub"));
  std::getline(lines, comment_line_);
  std::getline(lines, public_line_);
}

// The public key file's comment ends with it: "minisign public key {ID}".
std::string SigningKey::id() const { return comment_line_.substr(comment_line_.rfind(' ') + 1); }

std::string SigningKey::sign(const std::string& text, bool legacy,
                             const std::string& trusted_comment) const {
  write_file(dir_ / "feed", text);
  run(fmt::format("minisign -S {} -s '{}' -m '{}' -t '{}'", legacy ? "-l" : "",
                  (dir_ / "key.sec").string(), (dir_ / "feed").string(), trusted_comment));
  return read_file(dir_ / "feed.minisig");
}

}  // namespace tavrin::testing
