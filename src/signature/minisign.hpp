#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tavrin {

// A minisign public key: the Ed25519 key and the id that signatures name it by.
struct MinisignKey {
  std::array<std::uint8_t, 8> id;
  std::array<std::uint8_t, 32> key;

  bool operator==(const MinisignKey&) const = default;
};

// The text minisign prints for a key id: upper-case hex digits of the little-endian number,
// without leading zeros.
std::string key_id_text(const std::array<std::uint8_t, 8>& id);

// A public key as minisign prints it: the base64 line alone, or a .pub file's two lines.
Result<MinisignKey> parse_minisign_key(std::string_view text);

struct VerifiedSignature {
  std::string key_id;  // as key_id_text
  std::string trusted_comment;
};

// Checks `signature_file` (the .minisig text) over `message` with whichever of `keys` has the
// signature's key id. Both the signature and the trusted comment's signature must hold.
Result<VerifiedSignature> verify_minisign(std::string_view message, std::string_view signature_file,
                                          std::span<const MinisignKey> keys);

}  // namespace tavrin
