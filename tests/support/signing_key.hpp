#pragma once

#include <cstdint>
#include <string>

#include "core/build_settings.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::testing {

// A minisign key pair without a password, made by the minisign command, which also signs.
class SigningKey {
 public:
  SigningKey();

  // The line minisign prints as the public key, as settings hold it.
  const std::string& public_line() const { return public_line_; }
  // The key id as minisign prints it.
  std::string id() const;

  // The .minisig text for `text` with that trusted comment: prehashed, or minisign's legacy form.
  std::string sign(const std::string& text, const std::string& trusted_comment,
                   bool legacy = false) const;

 private:
  TempDir dir_;
  std::string comment_line_;
  std::string public_line_;
};

// Seconds since 1970, now.
std::int64_t now_seconds();

// The trusted comment a maker signs a feed with: what make-release.sh writes, `extra` fields
// appended (each after a tab).
std::string feed_claims(std::int64_t timestamp, const std::string& version,
                        const std::string& extra = "",
                        const std::string& app = std::string(settings::kAppId),
                        const std::string& file = "latest-mac.yml");

}  // namespace tavrin::testing
