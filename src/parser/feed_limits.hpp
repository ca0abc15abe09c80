#pragma once

#include <cstddef>
#include <string_view>

namespace tavrin {

// A real feed is a few kilobytes. A body or file beyond this is refused before it is read as
// YAML, and reading stops there, so a broken or hostile source cannot make the installer hold an
// unbounded document.
inline constexpr std::size_t kMaxFeedBytes = 4 * 1024 * 1024;

inline constexpr std::string_view kFeedTooLarge = "the feed is larger than 4 MiB (4194304 bytes)";

// A feed nests flow collections ("[...]", "{...}") two deep at most (`componments: [{...}]`).
// yaml-cpp holds every token of nested flow collections before its own depth check: 4 MiB of "["
// took a gigabyte. Deeper nesting is refused before yaml-cpp reads the text.
inline constexpr int kMaxFlowNesting = 64;

// YAML indicators yaml-cpp may have read past the last node it reported. It holds what it can't
// place yet, a hundred bytes or more per token, so this keeps it to a few megabytes whatever the
// shape of the text (a long flat flow list, a line of anchors); a feed's longest stretch is its
// flow-style lists, some twenty indicators per entry.
inline constexpr std::size_t kMaxPendingIndicators = 16384;

}  // namespace tavrin
