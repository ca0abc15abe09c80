#pragma once

#include <chrono>
#include <string>

namespace tavrin::testing {

// The time as an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"), the form Retry-After may take.
std::string http_date(std::chrono::system_clock::time_point when);

}  // namespace tavrin::testing
