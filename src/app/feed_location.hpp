#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavrin {

// The feed location that replaces the page's `feedUrl`: the argument after the first
// "--feed-url", else FEED_URL, else "application/latest-mac.yml" beside the installer bundle
// when that file exists. A location ending in "/" gets "latest-mac.yml" appended. `args` are the
// program arguments, the program path first.
std::optional<std::string> get_feed_url_from_env(const std::vector<std::string>& args);

// The same with the bundle folder given instead of found from the executable.
std::optional<std::string> get_feed_url_from_env(
    const std::vector<std::string>& args, const std::optional<std::filesystem::path>& bundle_dir);

}  // namespace tavrin
