#pragma once

#include <filesystem>

#include "core/error.hpp"

namespace tavrin {

// Checks an unpacked tree before any of it is put in place: every link in it must be relative
// and, followed as the system follows it (through other links too), end inside `root`. A link
// that could reach outside the tree once placed fails with a text that names it. Relative links
// inside, as frameworks use them, pass.
Result<void> check_links_stay_inside(const std::filesystem::path& root);

}  // namespace tavrin
