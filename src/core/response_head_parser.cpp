#include "core/response_head_parser.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

namespace tavrin {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

std::string_view trim(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

bool ResponseHeadParser::feed(std::string_view line) {
  if (line.starts_with("HTTP/")) {
    const auto space = line.find(' ');
    head_.status = space == std::string_view::npos
                       ? 0
                       : std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
    head_.headers.clear();
    has_location_ = false;
    complete_ = false;
    return false;
  }
  // Only a bare line ending ends a head for curl; a line of blanks is a (folded) header line.
  if (line == "\r\n" || line == "\n") {
    const long status = head_.status;
    // curl follows a redirect only for a line that starts with "Location:" exactly.
    const bool redirect = status >= 300 && status < 400 && has_location_;
    complete_ = status >= 200 && !redirect;
    return complete_;
  }
  if (line.size() >= 9 && iequals(line.substr(0, 9), "location:")) has_location_ = true;
  if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    head_.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                               std::string(trim(line.substr(colon + 1))));
  }
  return false;
}

}  // namespace tavrin
