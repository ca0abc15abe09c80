#pragma once

#include <string_view>

#include "core/error.hpp"

namespace tavrin {

// `name` and `appId` from the page become folder names, and "{name}.app" is deleted with its
// whole content: each must be one plain file name, by the rule the feed applies to its roles.
// The error names the field.
Result<void> check_safe_name(std::string_view field, std::string_view value);

}  // namespace tavrin
