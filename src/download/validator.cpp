#include "download/validator.hpp"

#include <curl/curl.h>

#include <ctime>
#include <optional>
#include <string>

namespace tavrin {
namespace {

// The seconds of an HTTP date; nullopt when the text is none.
std::optional<std::time_t> seconds_of(const std::optional<std::string>& date) {
  if (!date) return std::nullopt;
  const std::time_t seconds = curl_getdate(date->c_str(), nullptr);
  if (seconds == -1) return std::nullopt;
  return seconds;
}

}  // namespace

std::string resume_validator(const ResponseHead& head) {
  if (const auto etag = head.header("ETag"); etag && !etag->empty() && !etag->starts_with("W/")) {
    return *etag;
  }
  const auto modified = head.header("Last-Modified");
  const auto changed = seconds_of(modified);
  const auto sent = seconds_of(head.header("Date"));
  // A file changed in the second the answer was made may change again within that second, under
  // the same date: such a date names no single version.
  if (!changed || !sent || *sent - *changed < 1) return {};
  return *modified;
}

}  // namespace tavrin
