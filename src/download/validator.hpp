#pragma once

#include <string>

#include "core/http_client.hpp"

namespace tavrin {

// What names the version of the file an answer carries, for resuming it later with If-Range: a
// strong ETag, otherwise Last-Modified; empty when the answer has neither. A weak ETag ("W/…")
// only promises equivalent content, not the same bytes, so it can't vouch for a byte range.
std::string resume_validator(const ResponseHead& head);

}  // namespace tavrin
