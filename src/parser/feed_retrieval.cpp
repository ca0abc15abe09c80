#include "parser/feed_retrieval.hpp"

#include "core/log.hpp"
#include "core/url.hpp"
#include "parser/body_text.hpp"
#include "parser/config_map.hpp"
#include "parser/feed_signature.hpp"
#include "parser/url_rules.hpp"

namespace tavrin {
namespace {

// The feed's bytes as served, and the address that served them.
struct ServedFeed {
  std::string address;
  std::string bytes;
  std::optional<std::string> content_type;
};

Result<ServedFeed> fetch_feed(const HttpClient& client, const std::string& first,
                              const std::string& backup) {
  std::optional<ResponseHead> busy;
  for (const std::string* address : {&first, &backup}) {
    if (address == &backup) {
      if (backup.empty()) break;
      // The backup is one more try of the feed: it waits as the first address's tries did.
      pause_before_retry(client.retry_policy(), 2, busy ? &*busy : nullptr);
      logger(LogTarget::Parser).info("try to use {}", backup);
    }
    auto response = get_url_response(client, *address, {}, &busy);
    if (!response) continue;
    if (!response->body) return std::unexpected(response->body.error());
    return ServedFeed{*address, std::move(*response->body), response->head.header("Content-Type")};
  }
  return fail("get yml info failure");
}

// Every address of the feed made absolute against `base`, the installer component appended.
Result<void> complete_addresses(Config& config, std::string_view base) {
  auto archive = convert_to_absolute_url(base, config.files.front().url);
  if (!archive) return std::unexpected(archive.error());
  config.files.front().url = std::move(*archive);
  append_installer_component(config);
  for (Component& component : config.componments) {
    auto absolute = convert_to_absolute_url(base, component.url);
    if (!absolute) return std::unexpected(absolute.error());
    component.url = std::move(*absolute);
  }
  return {};
}

}  // namespace

Result<Config> parse_yml(const HttpClient& client, std::string first, std::string backup,
                         const FeedTrust& trust) {
  auto& log = logger(LogTarget::Parser);
  log.info("start get feed info from {}", first);
  const auto served = fetch_feed(client, first, backup);
  if (!served) return std::unexpected(served.error());
  // The signature covers the bytes as served, before anything reads them.
  const auto claims = check_served_feed(client, served->address, served->bytes, trust);
  if (!claims) return std::unexpected(claims.error());
  // Addresses resolve against the first address even when the backup served the feed, against
  // the backup only when the first is no URL.
  const std::string& base = is_absolute_url(first) ? first : backup;
  // Signed bytes are read as UTF-8: the unsigned header must not change the text they give.
  std::optional<std::string_view> content_type;
  if (!*claims && served->content_type) content_type = *served->content_type;
  auto config = read_feed_document(decode_body(served->bytes, content_type));
  if (!config) return config;
  if (auto checked = check_signed_config(*config, *claims, trust); !checked) {
    return std::unexpected(checked.error());
  }
  if (*claims) config->signed_at = (*claims)->timestamp;
  if (auto completed = complete_addresses(*config, base); !completed) {
    return std::unexpected(completed.error());
  }
  log.info("parse {} finish, verison {}, component count {}", first, config->version,
           config->componments.size());
  CONFIG_MAP.store(first, *config);
  return config;
}

std::optional<Config> get_config_from_map(std::string_view url) { return CONFIG_MAP.get(url); }

}  // namespace tavrin
