#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrin {

// How much of a value an error text shows.
inline constexpr std::size_t kShownValueBytes = 64;

// A value from the feed as an error text shows it: quoted like quote_text, and when longer than
// kShownValueBytes cut to that prefix (never inside a character) followed by "... (N bytes)", so
// that a huge value cannot swell an error that the page displays.
std::string quote_value(std::string_view text);

}  // namespace tavrin
