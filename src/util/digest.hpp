#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "core/error.hpp"

namespace tavrin {

enum class DigestText { Hex, Base64 };
enum class DigestAlgorithm { Md5, Sha512 };

// What a digest is and how it is written.
struct DigestForm {
  DigestAlgorithm algorithm;
  DigestText text;
};

// A digest fed piece by piece.
class RunningDigest {
 public:
  explicit RunningDigest(DigestAlgorithm algorithm);
  ~RunningDigest();
  RunningDigest(RunningDigest&&) noexcept;
  RunningDigest& operator=(RunningDigest&&) noexcept;

  // False when the algorithm could not be set up; update and finish then do nothing.
  bool usable() const;
  void update(const void* data, std::size_t size);
  // The digest of everything fed; the digest is spent.
  std::string finish(DigestText form);

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// Digests of a file read in 8192-byte blocks: lower-case hexadecimal or padded standard Base64.
Result<std::string> calc_md5(const std::filesystem::path& file, DigestText form);
Result<std::string> calc_sha512(const std::filesystem::path& file, DigestText form);

}  // namespace tavrin
