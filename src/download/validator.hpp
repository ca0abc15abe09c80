#pragma once

#include <string>

#include "core/http_client.hpp"

namespace tavrin {

// What names the version of the file an answer carries, for resuming it later with If-Range: a
// strong ETag, otherwise a strong Last-Modified; empty when the answer has neither. A weak ETag
// ("W/…") only promises equivalent content, not the same bytes, so it can't vouch for a byte
// range. A Last-Modified date is strong only when it lies at least a second before the answer's
// own Date: without a Date, or closer to it, the file may have changed again within that second.
std::string resume_validator(const ResponseHead& head);

}  // namespace tavrin
