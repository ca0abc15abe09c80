#pragma once

#include <filesystem>
#include <string>

#include "core/error.hpp"

namespace tavrin {

enum class DigestText { Hex, Base64 };

// Digests of a file read in 8192-byte blocks: lower-case hexadecimal or padded standard Base64.
Result<std::string> calc_md5(const std::filesystem::path& file, DigestText form);
Result<std::string> calc_sha512(const std::filesystem::path& file, DigestText form);

}  // namespace tavrin
