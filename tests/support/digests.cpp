/*
 * Hashes bytes in memory with OpenSSL and returns the digest as text. Both public functions go
 * through digest(), which throws if the algorithm fails, and differ only in algorithm and
 * encoding.
 */
#include "support/digests.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <stdexcept>
#include <vector>

namespace tavrin::testing {
namespace {

std::vector<unsigned char> digest(const EVP_MD* algorithm, std::string_view content) {
  std::vector<unsigned char> bytes(EVP_MAX_MD_SIZE);
  unsigned length = 0;
  if (EVP_Digest(content.data(), content.size(), bytes.data(), &length, algorithm, nullptr) != 1) {
    throw std::runtime_error("digest unavailable");
  }
  bytes.resize(length);
  return bytes;
}

}  // namespace

// Padding to two digits keeps leading zeros: byte 10 becomes "0a", and 16 bytes always give 32
// characters.
std::string md5_hex(std::string_view content) {
  return fmt::format("{:02x}", fmt::join(digest(EVP_md5(), content), ""));
}

std::string sha512_base64(std::string_view content) {
  const auto bytes = digest(EVP_sha512(), content);
  // For 64 bytes: 4 * (66 / 3) + 1 = 89, of which the resize below keeps 88.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');  // EVP_EncodeBlock adds a NUL
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                      static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(written));
  return text;
}

}  // namespace tavrin::testing
