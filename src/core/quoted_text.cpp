/*
 * Repairs the text to valid UTF-8 first, then walks it byte by byte and escapes what would end the
 * quotes or act as a control character. Bytes of other multi-byte characters pass through
 * unchanged.
 */
#include "core/quoted_text.hpp"

#include <fmt/core.h>

#include "core/utf8.hpp"

namespace tavrin {

std::string quote_text(std::string_view text) {
  const std::string valid = utf8_lossy(text);
  std::string result = "\"";
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const auto byte = static_cast<unsigned char>(valid[i]);
    switch (byte) {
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
        if (byte < 0x20 || byte == 0x7F) {
          result += fmt::format("\\u{{{:x}}}", byte);
        } else if (byte == 0xC2 && i + 1 < valid.size() &&
                   static_cast<unsigned char>(valid[i + 1]) < 0xA0) {
          // U+0080..U+009F, the C1 controls.
          result += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(valid[++i]));
        } else {
          result += valid[i];
        }
    }
  }
  result += '"';
  return result;
}

}  // namespace tavrin
