#include "signature/minisign.hpp"

#include <fmt/core.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace tavrin {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kLegacyAlgorithm = "Ed";     // signs the message itself
constexpr std::string_view kPrehashedAlgorithm = "ED";  // signs the message's BLAKE2b-512
constexpr std::size_t kSignatureSize = 64;

struct OpenSslFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  void operator()(EVP_MD* algorithm) const { EVP_MD_free(algorithm); }
};
template <class T>
using OpenSslPtr = std::unique_ptr<T, OpenSslFree>;

using Signature = std::array<std::uint8_t, kSignatureSize>;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The lines of a text without their line ends ("\n" or "\r\n"; the last line may have none),
// at most `limit` + 1 of them: enough to tell that there are too many.
std::vector<std::string_view> split_lines(std::string_view text, std::size_t limit) {
  std::vector<std::string_view> lines;
  while (!text.empty() && lines.size() <= limit) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end == std::string_view::npos) {
      text = {};
    } else {
      text.remove_prefix(end + 1);
      if (line.ends_with('\r')) line.remove_suffix(1);
    }
    lines.push_back(line);
  }
  return lines;
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Padded standard base64 and nothing else: no white space, and the bits beyond the last byte
// must be zero, so that every byte string has exactly one accepted text.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  while (padding < 2 && text[text.size() - 1 - padding] == '=') ++padding;
  text.remove_suffix(padding);
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() * 3 / 4);
  std::uint32_t bits = 0;
  int pending = 0;  // bits read but not yet given out as a byte
  for (const char c : text) {
    const int value = base64_value(c);
    if (value < 0) return std::nullopt;
    bits = ((bits << 6) | static_cast<std::uint32_t>(value)) & 0xFFFF;
    pending += 6;
    if (pending >= 8) {
      pending -= 8;
      bytes.push_back(static_cast<std::uint8_t>(bits >> pending));
    }
  }
  if ((bits & ((1U << pending) - 1)) != 0) return std::nullopt;
  return bytes;
}

template <std::size_t N>
void copy_to(std::array<std::uint8_t, N>& target, std::span<const std::uint8_t> source) {
  std::copy_n(source.begin(), N, target.begin());
}

// False also when OpenSSL cannot check at all: a signature that was not checked does not hold.
bool ed25519_verify(const std::array<std::uint8_t, 32>& public_key, const Signature& signature,
                    std::span<const std::uint8_t> message) {
  const OpenSslPtr<EVP_PKEY> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
  const OpenSslPtr<EVP_MD_CTX> context(EVP_MD_CTX_new());
  const bool holds =
      key && context &&
      EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
      EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(),
                       message.size()) == 1;
  // A refusal may leave reasons on this thread's OpenSSL error queue; the TLS code that runs on
  // the thread later must not take them for its own.
  if (!holds) ERR_clear_error();
  return holds;
}

std::optional<std::array<std::uint8_t, 64>> blake2b_512(std::string_view message) {
  const OpenSslPtr<EVP_MD> algorithm(EVP_MD_fetch(nullptr, "BLAKE2B-512", nullptr));
  std::array<std::uint8_t, 64> digest{};
  unsigned length = 0;
  if (!algorithm ||
      EVP_Digest(message.data(), message.size(), digest.data(), &length, algorithm.get(),
                 nullptr) != 1 ||
      length != digest.size()) {
    ERR_clear_error();
    return std::nullopt;
  }
  return digest;
}

struct SignatureFile {
  bool prehashed = false;
  std::array<std::uint8_t, 8> key_id{};
  Signature signature{};
  std::string_view trusted_comment;
  Signature global_signature{};
};

Result<SignatureFile> parse_signature_file(std::string_view text) {
  const auto malformed = [](std::string_view what) {
    return fail("signature is malformed: " + std::string(what));
  };
  if (text.empty()) return malformed("empty");
  // minisign itself reads a file that ends in empty lines; a line of blanks is no empty line.
  while (text.ends_with("\n\n") || text.ends_with("\n\r\n")) {
    text.remove_suffix(text.ends_with("\n\n") ? 1 : 2);
  }
  const std::vector<std::string_view> lines = split_lines(text, 4);
  if (lines.size() != 4) return malformed("expected 4 lines");
  if (!lines[0].starts_with(kUntrustedPrefix)) return malformed("no untrusted comment");
  if (!lines[2].starts_with(kTrustedPrefix)) return malformed("no trusted comment");

  SignatureFile file;
  const auto body = decode_base64(lines[1]);
  if (!body) return malformed("bad base64");
  if (body->size() != 2 + file.key_id.size() + kSignatureSize) return malformed("wrong length");
  const std::string_view algorithm(reinterpret_cast<const char*>(body->data()), 2);
  if (algorithm != kLegacyAlgorithm && algorithm != kPrehashedAlgorithm) {
    return malformed("unknown algorithm");
  }
  file.prehashed = algorithm == kPrehashedAlgorithm;
  copy_to(file.key_id, std::span(*body).subspan(2));
  copy_to(file.signature, std::span(*body).subspan(2 + file.key_id.size()));

  file.trusted_comment = lines[2].substr(kTrustedPrefix.size());
  const auto global = decode_base64(lines[3]);
  if (!global) return malformed("bad base64 in the global signature");
  if (global->size() != kSignatureSize) return malformed("wrong length of the global signature");
  copy_to(file.global_signature, *global);
  return file;
}

}  // namespace

std::string key_id_text(const std::array<std::uint8_t, 8>& id) {
  // minisign reads the id as a little-endian number and prints it without leading zeros.
  std::uint64_t number = 0;
  for (auto byte = id.rbegin(); byte != id.rend(); ++byte) number = (number << 8) | *byte;
  return fmt::format("{:X}", number);
}

Result<MinisignKey> parse_minisign_key(std::string_view text) {
  const auto malformed = [](std::string_view what) {
    return fail("public key is malformed: " + std::string(what));
  };
  if (text.empty()) return malformed("empty");
  const std::vector<std::string_view> lines = split_lines(text, 2);
  if (lines.size() > 2) return malformed("expected 1 or 2 lines");
  if (lines.size() == 2 && !lines[0].starts_with(kUntrustedPrefix)) {
    return malformed("no untrusted comment");
  }
  MinisignKey key{};
  const auto body = decode_base64(lines.back());
  if (!body) return malformed("bad base64");
  if (body->size() != 2 + key.id.size() + key.key.size()) return malformed("wrong length");
  if (std::string_view(reinterpret_cast<const char*>(body->data()), 2) != kLegacyAlgorithm) {
    return malformed("unknown algorithm");
  }
  copy_to(key.id, std::span(*body).subspan(2));
  copy_to(key.key, std::span(*body).subspan(2 + key.id.size()));
  return key;
}

Result<VerifiedSignature> verify_minisign(std::string_view message, std::string_view signature_file,
                                          std::span<const MinisignKey> keys) {
  const auto file = parse_signature_file(signature_file);
  if (!file) return std::unexpected(file.error());
  const auto signer = std::ranges::find(keys, file->key_id, &MinisignKey::id);
  if (signer == keys.end()) return fail("signed by an unknown key " + key_id_text(file->key_id));

  bool holds = false;
  if (file->prehashed) {
    const auto digest = blake2b_512(message);
    holds = digest && ed25519_verify(signer->key, file->signature, *digest);
  } else {
    holds = ed25519_verify(signer->key, file->signature, bytes_of(message));
  }
  if (!holds) return fail("signature does not match");

  // The global signature binds the trusted comment to this very signature.
  std::vector<std::uint8_t> signed_comment(file->signature.begin(), file->signature.end());
  const auto comment = bytes_of(file->trusted_comment);
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  if (!ed25519_verify(signer->key, file->global_signature, signed_comment)) {
    return fail("trusted comment signature does not match");
  }
  return VerifiedSignature{key_id_text(file->key_id), std::string(file->trusted_comment)};
}

}  // namespace tavrin
