#pragma once

#include <spdlog/common.h>

#include <string_view>

namespace tavrin {

// Appends outside text (feed values, server replies, paths, library messages) to a log line so
// that it can neither end the line nor pass for another one: CR, LF and TAB become "\r", "\n" and
// "\t", the other C0 controls and DEL "\xNN", the C1 controls encoded in UTF-8 and the line and
// paragraph separators "\uNNNN", and every byte that is not part of valid UTF-8 "\xNN" (a
// Latin-1 reader would take a lone 0x85 for a line end). Hex digits are lower-case. Everything
// else, the backslash included, is appended as it is, so text with nothing to escape costs one
// scan and one copy.
void append_log_escaped(std::string_view text, spdlog::memory_buf_t& dest);

}  // namespace tavrin
