#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace tavrin {

// Letter case as HTTP compares header names and schemes: ASCII letters only, so a byte of a UTF-8
// sequence never matches a letter whatever the locale.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// The text with its ASCII letters lowered and every other byte kept: unlike std::tolower it
// follows no locale (the window toolkit sets one from the environment), so a name folds the same
// for every user and a byte of a UTF-8 sequence is never changed.
inline std::string ascii_lowered(std::string_view text) {
  std::string result(text);
  std::ranges::transform(result, result.begin(), ascii_lower);
  return result;
}

constexpr bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

constexpr bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

}  // namespace tavrin
