#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tavrin {

// The name a download is written under: the text after the last "/" of the address's path,
// escapes as they stand, in lower case; query and fragment take no part. Fails when the address
// is not an absolute URL a transfer can take. Unlike a local feed's file names
// (get_filename_from_url), the case is folded, and a path ending in "/" gives the empty name.
Result<std::string> get_file_name(std::string_view url);

}  // namespace tavrin
