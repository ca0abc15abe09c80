#include "parser/feed_retrieval.hpp"

#include <fmt/core.h>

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
  long status = 0;
};

Result<ServedFeed> fetch_feed(const HttpClient& client, const std::string& first,
                              const std::string& backup) {
  std::optional<ResponseHead> busy;
  std::optional<FailureCause> why;
  for (const std::string* address : {&first, &backup}) {
    if (address == &backup) {
      // The backup would meet the refusal that every try met.
      if (backup.empty() || (why && why->final)) break;
      // The backup is one more try of the feed: it waits as the first address's tries did.
      pause_before_retry(client.retry_policy(), 2, busy ? &*busy : nullptr);
      logger(LogTarget::Parser).info("try to use {}", backup);
    }
    auto response = get_url_response(client, *address, {}, &busy, &why);
    if (!response) continue;
    if (!response->body) return std::unexpected(response->body.error());
    return ServedFeed{*address, std::move(*response->body), response->head.header("Content-Type"),
                      response->head.status};
  }
  return fail("get yml info failure", why.value_or(FailureCause{}));
}

// A network's sign-in page answers in the feed's place: it is no feed, and no parser should try
// it, nor should its signature be asked for. Its status tells more when it has one to tell.
Result<void> check_not_a_web_page(const ServedFeed& served) {
  std::optional<std::string_view> type;
  if (served.content_type) type = *served.content_type;
  if (!looks_like_html(type, served.bytes)) return {};
  auto cause = cause_of_status(served.status, served.address);
  if (!cause) {
    const bool ok = served.status >= 200 && served.status <= 299;
    cause = FailureCause{ok ? CauseCode::CaptivePortal : CauseCode::Other,
                         fmt::format("{} answered a web page ({})", served.address, served.status)};
  }
  return fail(fmt::format("{} answered a web page, not the feed", served.address),
              std::move(*cause));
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
  if (auto checked = check_not_a_web_page(*served); !checked) {
    return std::unexpected(checked.error());
  }
  // The signature covers the bytes as served, before anything reads them.
  const auto claims = check_served_feed(client, served->address, served->bytes, trust);
  if (!claims) {
    return std::unexpected(
        with_cause(claims.error(), {CauseCode::Signature, claims.error().message}));
  }
  // Addresses resolve against the first address even when the backup served the feed, against
  // the backup only when the first is no URL.
  const std::string& base = is_absolute_url(first) ? first : backup;
  // Signed bytes are read as UTF-8: the unsigned header must not change the text they give.
  std::optional<std::string_view> content_type;
  if (!*claims && served->content_type) content_type = *served->content_type;
  auto config = read_feed_document(decode_body(served->bytes, content_type));
  if (!config) {
    // What answered may say why its body is no feed.
    if (auto cause = cause_of_status(served->status, served->address)) {
      return std::unexpected(with_cause(config.error(), std::move(*cause)));
    }
    return config;
  }
  if (auto checked = check_signed_config(*config, *claims, trust); !checked) {
    return std::unexpected(
        with_cause(checked.error(), {CauseCode::Signature, checked.error().message}));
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
