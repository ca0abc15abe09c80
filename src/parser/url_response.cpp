#include "parser/url_response.hpp"

#include "core/log.hpp"

namespace tavrin {
namespace {

constexpr int kAttempts = 2;

}  // namespace

std::optional<UrlResponse> get_url_response(const HttpClient& client, std::string_view url,
                                            BodyLimit limit) {
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    UrlResponse response{{}, std::string()};
    const auto end = client.stream(
        url, {},
        [&](const ResponseHead& head) {
          response.head = head;
          return StreamControl::Continue;
        },
        [&](std::string_view chunk) {
          if (response.body->size() + chunk.size() > limit.bytes) {
            response.body = fail(std::string(limit.too_large));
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

}  // namespace tavrin
