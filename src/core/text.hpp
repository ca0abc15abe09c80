#pragma once

#include <string>
#include <string_view>

namespace tavrin {

// The text in double quotes with quotes, backslashes and control characters escaped, the way
// log lines show paths and arguments.
std::string debug_quoted(std::string_view text);

}  // namespace tavrin
