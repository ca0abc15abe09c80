#include "core/log_escape.hpp"

#include <cstddef>

namespace tavrin {
namespace {

constexpr std::string_view kHexDigits = "0123456789abcdef";

void append_text(std::string_view text, spdlog::memory_buf_t& dest) {
  dest.append(text.data(), text.data() + text.size());
}

bool is_printable_ascii(unsigned char byte) { return byte >= 0x20 && byte < 0x7F; }

struct Decoded {
  char32_t code_point = 0;
  std::size_t length = 0;  // 0: not well-formed UTF-8
};

// The code point of the well-formed UTF-8 sequence at the start of `text` and its length, or a
// length of 0 when the bytes there are not one (overlong forms, surrogates, values above
// U+10FFFF and sequences cut short are not).
Decoded decode_utf8(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
  char32_t code_point = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code_point = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code_point = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {};
  }
  if (text.size() < length) return {};
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(i);
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return {};
    code_point = (code_point << 6) | (next & 0x3F);
  }
  return {code_point, length};
}

// C1 controls and the two Unicode line breaks end a line for some readers.
bool breaks_lines(char32_t code_point) {
  return (code_point >= 0x80 && code_point <= 0x9F) || code_point == 0x2028 || code_point == 0x2029;
}

void append_byte_escape(unsigned char byte, spdlog::memory_buf_t& dest) {
  switch (byte) {
    case '\r':
      append_text("\\r", dest);
      return;
    case '\n':
      append_text("\\n", dest);
      return;
    case '\t':
      append_text("\\t", dest);
      return;
    default: {
      const char escape[] = {'\\', 'x', kHexDigits[byte >> 4], kHexDigits[byte & 0x0F]};
      append_text(std::string_view(escape, sizeof escape), dest);
    }
  }
}

void append_code_point_escape(char32_t code_point, spdlog::memory_buf_t& dest) {
  const char escape[] = {'\\',
                         'u',
                         kHexDigits[(code_point >> 12) & 0x0F],
                         kHexDigits[(code_point >> 8) & 0x0F],
                         kHexDigits[(code_point >> 4) & 0x0F],
                         kHexDigits[code_point & 0x0F]};
  append_text(std::string_view(escape, sizeof escape), dest);
}

}  // namespace

void append_log_escaped(std::string_view text, spdlog::memory_buf_t& dest) {
  std::size_t kept_from = 0;  // start of the bytes that go out unchanged and are not yet appended
  std::size_t at = 0;
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (is_printable_ascii(byte)) {
      ++at;
      continue;
    }
    Decoded decoded;
    if (byte >= 0x80) {
      decoded = decode_utf8(text.substr(at));
      if (decoded.length > 0 && !breaks_lines(decoded.code_point)) {
        at += decoded.length;
        continue;
      }
    }
    append_text(text.substr(kept_from, at - kept_from), dest);
    if (decoded.length > 0) {
      append_code_point_escape(decoded.code_point, dest);
      at += decoded.length;
    } else {
      // A control byte, or one byte of invalid UTF-8: the bytes after it are judged on their own.
      append_byte_escape(byte, dest);
      ++at;
    }
    kept_from = at;
  }
  append_text(text.substr(kept_from), dest);
}

}  // namespace tavrin
