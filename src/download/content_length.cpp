#include "download/content_length.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

#include "core/quoted_text.hpp"

namespace tavrin {

std::optional<std::uint64_t> plain_length(const std::string& value) {
  const bool digits = !value.empty() && std::ranges::all_of(value, [](unsigned char c) {
    return std::isdigit(c) != 0;
  });
  if (!digits) return std::nullopt;
  std::uint64_t length = 0;
  const char* end = value.data() + value.size();
  const auto [next, error] = std::from_chars(value.data(), end, length);
  if (error != std::errc() || next != end) return std::nullopt;
  if (length > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  return length;
}

Result<std::optional<std::uint64_t>> announced_length(const ResponseHead& head) {
  std::optional<std::uint64_t> size;
  for (const std::string& value : head.header_values("Content-Length")) {
    const auto length = plain_length(value);
    if (!length) {
      return fail(fmt::format("Content-Length {} is no plain number", quote_text(value)));
    }
    if (size && *size != *length) {
      return fail(fmt::format("two different Content-Length values {} and {}", *size, *length));
    }
    size = length;
  }
  return size;
}

}  // namespace tavrin
