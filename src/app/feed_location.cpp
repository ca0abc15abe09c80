/*
 * Settles the feed location by letting later sources overwrite earlier ones: the environment is
 * read first, then the command line replaces it, and the bundle's folder is searched only if the
 * result is still empty. The overload without a folder looks it up and calls the other. What is
 * found is logged along the way.
 */
#include "app/feed_location.hpp"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "core/log.hpp"
#include "core/quoted_text.hpp"
#include "core/utf8.hpp"
#include "util/folders.hpp"

namespace tavrin {

std::optional<std::string> get_feed_url_from_env(const std::vector<std::string>& args) {
  return get_feed_url_from_env(args, get_app_bundle_dir());
}

std::optional<std::string> get_feed_url_from_env(
    const std::vector<std::string>& args, const std::optional<std::filesystem::path>& bundle_dir) {
  auto& log = logger(LogTarget::Main);
  std::string result;
  if (const char* value = std::getenv("FEED_URL"); value != nullptr && is_valid_utf8(value)) {
    log.info("get feed url from env: {}", value);
    result = value;
  }

  std::string list;
  for (const auto& arg : args) {
    if (!list.empty()) list += ", ";
    list += quote_text(arg);
  }
  log.info("args: [{}]", list);

  // Only the first "--feed-url" counts; as the last argument it gives nothing.
  if (const auto flag = std::ranges::find(args, "--feed-url");
      flag != args.end() && std::next(flag) != args.end()) {
    // An empty argument also overwrites FEED_URL, which then leads to the local file.
    result = *std::next(flag);
  }

  if (result.empty() && bundle_dir) {
    const std::filesystem::path local = *bundle_dir / "application" / "latest-mac.yml";
    std::error_code error;
    // With an error code a failed lookup counts as missing instead of throwing.
    const bool exists = std::filesystem::exists(local, error);
    log.info("check local yml path: {}, exist {}", utf8_lossy(local.string()), exists);
    // A path that isn't valid UTF-8 can't travel as the feed location text.
    if (exists && is_valid_utf8(local.string())) result = local.string();
  }

  if (result.empty()) return std::nullopt;
  if (result.ends_with('/')) result += "latest-mac.yml";
  return result;
}

}  // namespace tavrin
