#include "parser/feed_retrieval.hpp"

#include "core/log.hpp"
#include "parser/body_text.hpp"
#include "parser/config_map.hpp"
#include "parser/feed_limits.hpp"
#include "parser/url_rules.hpp"

namespace tavrin {
namespace {

constexpr int kAttempts = 2;

Result<void> make_addresses_absolute(Config& config, std::string_view base) {
  for (Component& component : config.componments) {
    auto absolute = convert_to_absolute_url(base, component.url);
    if (!absolute) return std::unexpected(absolute.error());
    component.url = std::move(*absolute);
  }
  return {};
}

}  // namespace

std::optional<UrlResponse> get_url_response(const HttpClient& client, std::string_view url) {
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    UrlResponse response{{}, std::string()};
    const auto end = client.stream(
        url, {},
        [&](const ResponseHead& head) {
          response.head = head;
          return StreamControl::Continue;
        },
        [&](std::string_view chunk) {
          if (response.body->size() + chunk.size() > kMaxFeedBytes) {
            response.body = fail(std::string(kFeedTooLarge));
            return StreamControl::Stop;
          }
          response.body->append(chunk);
          return StreamControl::Continue;
        });
    if (end.kind == StreamEnd::Kind::BodyFailed) response.body = fail(end.error);
    if (end.kind != StreamEnd::Kind::RequestFailed) return response;
    logger(LogTarget::Parser).info("{} / {}, get {} error {}", attempt, kAttempts, url, end.error);
  }
  return std::nullopt;
}

Result<Config> parse_yml(const HttpClient& client, std::string first, std::string backup) {
  auto& log = logger(LogTarget::Parser);
  log.info("start get feed info from {}", first);
  auto response = get_url_response(client, first);
  if (!response && !backup.empty()) {
    log.info("try to use {}", backup);
    response = get_url_response(client, backup);
  }
  if (!response) return fail("get yml info failure");
  if (!response->body) return std::unexpected(response->body.error());

  const std::string text = decode_body(*response->body, response->head.header("Content-Type"));
  auto config = read_feed_document(text);
  if (!config) return config;

  // Addresses resolve against the first address even when the backup served the feed.
  const std::string& base = is_absolute_url(first) ? first : backup;
  auto archive = convert_to_absolute_url(base, config->files.front().url);
  if (!archive) return std::unexpected(archive.error());
  config->files.front().url = std::move(*archive);
  append_installer_component(*config);
  if (auto made = make_addresses_absolute(*config, base); !made) {
    return std::unexpected(made.error());
  }
  log.info("parse {} finish, verison {}, component count {}", first, config->version,
           config->componments.size());

  CONFIG_MAP.store(first, *config);
  return config;
}

std::optional<Config> get_config_from_map(std::string_view url) { return CONFIG_MAP.get(url); }

}  // namespace tavrin
