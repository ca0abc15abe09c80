#pragma once

#include <string>
#include <string_view>

namespace tavrin {

// The text between double quotes with backslash escapes for quotes, backslashes and control
// characters ("a\"b\n"), so that outside input can never break a log line or an error text.
// Invalid UTF-8 shows as U+FFFD.
std::string quote_text(std::string_view text);

}  // namespace tavrin
