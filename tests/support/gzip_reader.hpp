#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrin::testing {

// The content of one whole gzip stream; nullopt when the bytes are not one.
std::optional<std::string> gunzip(std::string_view compressed);

}  // namespace tavrin::testing
