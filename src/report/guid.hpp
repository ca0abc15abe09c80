#pragma once

#include <string>

#include "core/error.hpp"

namespace tavrin {

// A new random UUID (version 4) as 36 lower-case characters with hyphens. Fails only when the
// system's random source does.
Result<std::string> new_guid();

}  // namespace tavrin
