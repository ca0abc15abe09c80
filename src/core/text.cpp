/*
 * Turns text into a quoted, escaped form in which control characters become visible, working byte
 * by byte.
 */
#include "core/text.hpp"

#include <fmt/core.h>

namespace tavrin {

std::string debug_quoted(std::string_view text) {
  std::string result = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        result += "\\\"";
        break;
      case '\\':
        result += "\\\\";
        break;
      case '\n':
        result += "\\n";
        break;
      case '\r':
        result += "\\r";
        break;
      case '\t':
        result += "\\t";
        break;
      case '\0':
        result += "\\0";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          result += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
        } else {
          result += c;
        }
    }
  }
  result += '"';
  return result;
}

}  // namespace tavrin
