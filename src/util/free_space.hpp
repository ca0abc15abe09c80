#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/error.hpp"

namespace tavrin {

// The bytes an unprivileged user can still write on the volume that holds `folder`.
Result<std::uint64_t> free_space(const std::filesystem::path& folder);

// Fails as a full disk, with both sizes in its detail, when `needed` bytes for `what` don't fit in
// the free space of `folder`'s volume. A volume whose free space can't be read is not judged.
Result<void> check_room(const std::filesystem::path& folder, std::uint64_t needed,
                        std::string_view what);

}  // namespace tavrin
