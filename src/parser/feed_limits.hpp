#pragma once

#include <cstddef>
#include <string_view>

namespace tavrin {

// A real feed is a few kilobytes. A body or file beyond this is refused before it is read as
// YAML, and reading stops there, so a broken or hostile source cannot make the installer hold an
// unbounded document.
inline constexpr std::size_t kMaxFeedBytes = 4 * 1024 * 1024;

inline constexpr std::string_view kFeedTooLarge = "the feed is larger than 4 MiB (4194304 bytes)";

}  // namespace tavrin
