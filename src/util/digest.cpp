/*
 * Computes MD5 and SHA-512 digests with OpenSSL, either piece by piece through RunningDigest or
 * for a whole file through digest_file, which feeds a RunningDigest block by block. The OpenSSL
 * context is the one piece of state: it exists from a successful construction until finish, and
 * its absence marks a digest that can't be used. The raw bytes become text only at the end, as
 * hexadecimal or Base64.
 */
#include "util/digest.hpp"

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "core/stdio_file.hpp"

namespace tavrin {
namespace {

constexpr std::size_t kBlockSize = 8192;

struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Each byte gives its high half first: 0xD4 becomes "d4".
std::string to_hex(const unsigned char* bytes, unsigned length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (unsigned i = 0; i < length; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  return text;
}

std::string to_base64(const unsigned char* bytes, unsigned length) {
  // Four characters for every 3 bytes begun: MD5's 16 bytes take 24, SHA-512's 64 take 88.
  std::string text(4 * ((length + 2) / 3), '\0');
  // EVP_EncodeBlock also writes a NUL after the characters. It lands on the string's own
  // terminator, which may be overwritten with that value, and is not part of the returned count.
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes,
                                      static_cast<int>(length));
  text.resize(static_cast<std::size_t>(written));
  return text;
}

const EVP_MD* algorithm_of(DigestAlgorithm algorithm) {
  return algorithm == DigestAlgorithm::Md5 ? EVP_md5() : EVP_sha512();
}

Result<std::string> digest_file(DigestAlgorithm algorithm, const std::filesystem::path& path,
                                DigestText form) {
  const StdioFile file = open_for_reading(path);
  if (!file) return fail(os_error_text(errno));
  // Our own blocks are the read buffer.
  std::setvbuf(file.get(), nullptr, _IONBF, 0);
  RunningDigest digest(algorithm);
  if (!digest.usable()) return fail("digest unavailable");
  std::array<unsigned char, kBlockSize> block{};
  while (true) {
    // A short count means the end or an error, so its bytes are fed first and the cause is
    // examined after. 20000 bytes arrive as 8192, 8192 and 3616; a file of exactly 8192 needs a
    // second read that returns 0.
    const std::size_t n = std::fread(block.data(), 1, block.size(), file.get());
    if (n > 0) digest.update(block.data(), n);
    if (n < block.size()) {
      if (std::ferror(file.get())) return fail(os_error_text(errno));
      break;
    }
  }
  return digest.finish(form);
}

}  // namespace

// Defined here so that the header needs no OpenSSL types.
struct RunningDigest::Context {
  std::unique_ptr<EVP_MD_CTX, DigestContextFree> evp;
};

RunningDigest::RunningDigest(DigestAlgorithm algorithm) : context_(std::make_unique<Context>()) {
  context_->evp.reset(EVP_MD_CTX_new());
  if (context_->evp &&
      EVP_DigestInit_ex(context_->evp.get(), algorithm_of(algorithm), nullptr) != 1) {
    // Dropping the context turns a failed setup into the same state as a failed allocation, which
    // usable reports.
    context_->evp.reset();
  }
}

// These three are defaulted here because deleting a Context needs its complete type.
RunningDigest::~RunningDigest() = default;
RunningDigest::RunningDigest(RunningDigest&&) noexcept = default;
RunningDigest& RunningDigest::operator=(RunningDigest&&) noexcept = default;

// context_ itself is null once the object has been moved from.
bool RunningDigest::usable() const { return context_ && context_->evp; }

void RunningDigest::update(const void* data, std::size_t size) {
  if (usable()) EVP_DigestUpdate(context_->evp.get(), data, size);
}

std::string RunningDigest::finish(DigestText form) {
  if (!usable()) return {};
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned length = 0;
  EVP_DigestFinal_ex(context_->evp.get(), digest.data(), &length);
  // Spends the digest: a later update is ignored and a second finish returns an empty string.
  context_->evp.reset();
  return form == DigestText::Hex ? to_hex(digest.data(), length) : to_base64(digest.data(), length);
}

Result<std::string> calc_md5(const std::filesystem::path& file, DigestText form) {
  return digest_file(DigestAlgorithm::Md5, file, form);
}

Result<std::string> calc_sha512(const std::filesystem::path& file, DigestText form) {
  return digest_file(DigestAlgorithm::Sha512, file, form);
}

}  // namespace tavrin
