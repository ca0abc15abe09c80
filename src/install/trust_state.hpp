#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/error.hpp"
#include "parser/feed_trust.hpp"

namespace tavrin {

// Kept in the application data folder, per user: what was last installed from a signed feed.
inline constexpr std::string_view kTrustStateFile = "feed-trust.json";

// The state in `file`; nothing when there is no such file. A file that can't be read or is no
// such state is an error: without it a lower version could not be refused.
Result<std::optional<TrustState>> read_trust_state(const std::filesystem::path& file);

// Replaces the state in `file` as a whole.
Result<void> write_trust_state(const std::filesystem::path& file, const TrustState& state);

}  // namespace tavrin
