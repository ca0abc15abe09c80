/*
 * Writes a time point as HTTP date text, in whole seconds.
 */
#include "support/http_date.hpp"

#include <ctime>

namespace tavrin::testing {

std::string http_date(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm parts{};
  // UTC, as the text's fixed "GMT" demands, whatever the local time zone.
  gmtime_r(&seconds, &parts);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return text;
}

}  // namespace tavrin::testing
