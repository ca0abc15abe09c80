#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "core/failure_cause.hpp"

namespace tavrin {

struct Proxy;

// How far the server's clock is ahead of this computer's (negative: behind), from the Date of a
// HEAD request for the root of the address's origin. The certificate of that one request is not
// checked: it runs only after a checked connection failed, to tell a wrong local clock from a
// wrong certificate, and its Date is all that is taken from it (the address's path and query are
// not sent). Nothing when no answer with a usable Date comes within `bound`.
std::optional<std::chrono::seconds> server_clock_offset(std::string_view url, const Proxy* proxy,
                                                        std::chrono::milliseconds bound);

// A certificate failure is `clock` when this computer's clock is more than a day off the server's
// (a certificate then looks expired or not yet valid); otherwise it stays what it was.
FailureCause certificate_failure_cause(FailureCause failure, std::string_view url,
                                       const Proxy* proxy);

// The offset beyond which the local clock is called wrong.
inline constexpr std::chrono::hours kClockTolerance{24};

}  // namespace tavrin
