#pragma once

#include <string>
#include <string_view>

// Digests of bytes in memory, in the forms feeds give them, computed apart from the installer's
// own file digests so that tests check those against something independent.
namespace tavrin::testing {

// Lower-case hexadecimal MD5, as a component's `md5`.
std::string md5_hex(std::string_view content);
// Base64 SHA-512, as the application archive's `sha512`.
std::string sha512_base64(std::string_view content);

}  // namespace tavrin::testing
