/*
 * Makes minisign keys and signatures by running the minisign command through the shell, with its
 * files in a temporary folder that lives as long as the key object. The constructor generates the
 * pair and keeps both lines of the public key file; sign() writes the text to a file, signs it and
 * reads the signature back.
 */
#include "support/signing_key.hpp"

#include <fmt/core.h>

#include <chrono>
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
  // With -W the secret key has no password, so signing doesn't stop to ask for one.
  run(fmt::format("minisign -G -W -p '{}' -s '{}'", (dir_ / "key.pub").string(),
                  (dir_ / "key.sec").string()));
  std::istringstream lines(read_file(dir_ / "key.pub"));
  std::getline(lines, comment_line_);
  std::getline(lines, public_line_);
}

// The public key file's comment ends with it: "minisign public key {ID}".
std::string SigningKey::id() const { return comment_line_.substr(comment_line_.rfind(' ') + 1); }

std::string SigningKey::sign(const std::string& text, const std::string& trusted_comment,
                             bool legacy) const {
  // Each call overwrites the same feed file, so calls on one key mustn't overlap.
  write_file(dir_ / "feed", text);
  run(fmt::format("minisign -S {} -s '{}' -m '{}' -t '{}'", legacy ? "-l" : "",
                  (dir_ / "key.sec").string(), (dir_ / "feed").string(), trusted_comment));
  return read_file(dir_ / "feed.minisig");
}

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string feed_claims(std::int64_t timestamp, const std::string& version,
                        const std::string& extra, const std::string& app, const std::string& file) {
  // `extra` follows the version directly, so it must bring its own leading tab.
  return fmt::format("timestamp:{}\tfile:{}\tapp:{}\tversion:{}{}", timestamp, file, app, version,
                     extra);
}

}  // namespace tavrin::testing
