/*
 * Turns a double into JSON text by splitting its shortest scientific form into sign, digits and
 * exponent, then placing the decimal point again by hand.
 */
#include "core/json_number.hpp"

#include <array>
#include <charconv>
#include <string_view>

namespace tavrin {

std::string json_number(double value) {
  // Shortest round-trip digits in the form "d.ddde±x".
  std::array<char, 32> buffer{};
  const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                 std::chars_format::scientific)
                       .ptr;
  std::string_view text(buffer.data(), end);
  std::string out;
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  const auto e_at = text.find('e');
  std::string digits;
  for (const char c : text.substr(0, e_at)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  // from_chars rejects a leading '+', so it is skipped; a '-' is left for it to parse.
  std::from_chars(text.data() + e_at + 1 + (text[e_at + 1] == '+'), text.data() + text.size(),
                  exponent);
  // The sign is already written, so -0.0 comes out as "-0.0".
  if (digits == "0") return out.append("0.0");

  // Appends only: GCC 12 at -O3 reports a false -Wrestrict on "text" + std::string.
  const int length = static_cast<int>(digits.size());
  const int point = exponent + 1;  // digits before the decimal point
  const std::string_view all(digits);
  // 100.0 has digits "1" and point 3, so two zeros are padded before ".0".
  if (length <= point && point <= 16) {
    out.append(all).append(static_cast<std::size_t>(point - length), '0').append(".0");
  } else if (0 < point && point <= 16) {
    const auto split = static_cast<std::size_t>(point);
    out.append(all.substr(0, split)).append(".").append(all.substr(split));
  } else if (-5 < point && point <= 0) {
    // 1e-5 has point -4 and gets four zeros, 0.00001; 1e-6 has point -5 and takes the exponent
    // form.
    out.append("0.").append(static_cast<std::size_t>(-point), '0').append(all);
  } else {
    out.append(all.substr(0, 1));
    if (length > 1) out.append(".").append(all.substr(1));
    out.append("e").append(std::to_string(exponent));
  }
  return out;
}

}  // namespace tavrin
