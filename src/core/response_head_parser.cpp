#include "core/response_head_parser.hpp"

#include <string>

#include "core/ascii.hpp"

namespace tavrin {
namespace {

std::string_view trim(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The code of a status line as curl reads it: after the protocol token and the spaces that
// follow it, a run of exactly three digits from 100 up. Anything else is 0, which never ends a
// head (curl refuses such a response).
long status_code(std::string_view line) {
  const auto space = line.find(' ');
  if (space == std::string_view::npos) return 0;
  std::string_view rest = line.substr(space);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  std::size_t digits = 0;
  long code = 0;
  while (digits < rest.size() && is_digit(rest[digits])) {
    if (digits == 3) return 0;
    code = code * 10 + (rest[digits++] - '0');
  }
  return digits == 3 && code >= 100 ? code : 0;
}

}  // namespace

void ResponseHeadParser::start_head(std::string_view line) {
  place_ = Place::InHead;
  head_.status = line.starts_with("HTTP/") ? status_code(line) : 0;
  head_.headers.clear();
  has_location_ = false;
  complete_ = false;
}

bool ResponseHeadParser::feed(std::string_view line) {
  switch (place_) {
    case Place::AfterFinal:
      return false;
    case Place::AfterRedirect:
      // curl reads the redirect's body to its end before it follows; its trailers come first.
      if (!line.starts_with("HTTP/")) return false;
      [[fallthrough]];
    case Place::HeadStart:
      // curl reads a status line only as the first line of a head; any other first line is read
      // as usual and leaves a head without a code, which curl would refuse.
      start_head(line);
      if (line.starts_with("HTTP/")) return false;
      break;
    case Place::InHead:
      break;
  }
  // Only a bare line ending ends a head for curl; a line of blanks is a (folded) header line.
  if (line == "\r\n" || line == "\n") {
    const long status = head_.status;
    // curl follows a redirect only for a line that starts with "Location:" exactly.
    const bool redirect = status >= 300 && status < 400 && has_location_;
    const bool interim = status >= 100 && status < 200;
    complete_ = status >= 200 && !redirect;
    if (complete_) {
      place_ = Place::AfterFinal;
    } else if (redirect) {
      place_ = Place::AfterRedirect;
    } else if (interim) {
      place_ = Place::HeadStart;
    }
    return complete_;
  }
  if (starts_with_nocase(line, "location:")) has_location_ = true;
  if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    head_.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                               std::string(trim(line.substr(colon + 1))));
  }
  return false;
}

}  // namespace tavrin
