#pragma once

#include <string>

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

  // The .minisig text for `text`: prehashed, or minisign's legacy form.
  std::string sign(const std::string& text, bool legacy = false,
                   const std::string& trusted_comment = "release 2.0.0") const;

 private:
  TempDir dir_;
  std::string comment_line_;
  std::string public_line_;
};

}  // namespace tavrin::testing
