/*
 * Reads a feed from a local file and turns the addresses in it into paths of files beside that
 * feed. The text is size-bounded and checked as UTF-8, claims are taken from it before it is
 * parsed, and the parsed config is then held against those claims. Only after that are the
 * addresses rewritten and the installer component appended. A failing step returns its error at
 * once, so a caller gets a fully rewritten config or none.
 */
#include <fmt/core.h>

#include <filesystem>

#include "core/bounded_read.hpp"
#include "core/log.hpp"
#include "core/quoted_text.hpp"
#include "core/utf8.hpp"
#include "parser/feed_limits.hpp"
#include "parser/feed_retrieval.hpp"
#include "parser/feed_signature.hpp"
#include "parser/quoted_value.hpp"
#include "parser/url_rules.hpp"

namespace tavrin {
namespace {

Result<std::string> read_utf8_file(const std::filesystem::path& path) {
  auto bytes = read_file_bounded(path, kMaxFeedBytes, kFeedTooLarge);
  // A failed read skips this check and is returned below with its own error.
  if (bytes && !is_valid_utf8(*bytes)) return fail("stream did not contain valid UTF-8");
  return bytes;
}

// The path beside the feed under the file name of `address`.
Result<std::string> local_path(const std::filesystem::path& folder, std::string_view field,
                               std::string_view address) {
  const auto name = get_filename_from_url(address);
  if (!name) {
    return fail(
        fmt::format("{}: {} is not an absolute URL with a file name", field, quote_value(address)));
  }
  std::string path = (folder / *name).string();
  if (!is_valid_utf8(path)) {
    return fail(fmt::format("the local feed path {} is not valid UTF-8", quote_text(path)));
  }
  return path;
}

}  // namespace

Result<Config> parse_yml_from_file(std::string_view path, const FeedTrust& trust) {
  auto& log = logger(LogTarget::Parser);
  log.info("start get feed info from {}", path);
  const std::filesystem::path feed(path);
  // The root and an empty path have no parent; a bare file name lies in the current folder.
  if (!feed.has_relative_path()) {
    return fail(fmt::format("the local feed path {} has no parent folder", quote_text(path)));
  }
  // Empty for a bare file name; joining a name to it gives just that name, still relative to the
  // current folder.
  const std::filesystem::path folder = feed.parent_path();

  const auto text = read_utf8_file(feed);
  if (!text) return std::unexpected(text.error());
  const auto claims = check_local_feed(feed, *text, trust);
  if (!claims) {
    return std::unexpected(
        with_cause(claims.error(), {CauseCode::Signature, claims.error().message}));
  }
  auto config = read_feed_document(*text);
  if (!config) return config;
  // Runs before the loop below replaces the addresses, so it sees the config as the feed wrote it.
  if (auto checked = check_signed_config(*config, *claims, trust); !checked) {
    return std::unexpected(
        with_cause(checked.error(), {CauseCode::Signature, checked.error().message}));
  }
  // The check can succeed without claims, and signed_at then keeps what parsing left there.
  if (*claims) config->signed_at = (*claims)->timestamp;

  for (std::size_t i = 0; i < config->componments.size(); ++i) {
    Component& component = config->componments[i];
    auto local = local_path(folder, fmt::format("componments[{}].url", i), component.url);
    if (!local) return std::unexpected(local.error());
    component.url = std::move(*local);
  }
  auto archive = local_path(folder, "files[0].url", config->files.front().url);
  if (!archive) return std::unexpected(archive.error());
  config->files.front().url = std::move(*archive);
  // Must follow both rewrites: the new component takes over the archive's local path, and the loop
  // above would refuse that path as an address.
  append_installer_component(*config);

  log.info("parse {} finish, verison {}, component count {}", path, config->version,
           config->componments.size());
  return config;
}

}  // namespace tavrin
