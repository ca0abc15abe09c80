#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tavrin {

// The last segment of the address's path, escapes as they stand, in lower case; query and
// fragment take no part. Fails when the address is not an absolute URL.
Result<std::string> get_file_name(std::string_view url);

}  // namespace tavrin
