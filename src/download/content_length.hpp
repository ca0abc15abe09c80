#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/http_client.hpp"

namespace tavrin {

// A length as a header names it: plain decimal digits that fit a signed 64-bit number.
std::optional<std::uint64_t> plain_length(const std::string& value);

// The length an answer's Content-Length announces, nullopt when it names none. A value that is not
// one plain number ("12abc", "12, 12"), or two headers that disagree, fail: curl frames the body
// by one of them, so neither where the body ends nor what follows it on the connection can be
// trusted. The same number repeated is one length.
Result<std::optional<std::uint64_t>> announced_length(const ResponseHead& head);

}  // namespace tavrin
