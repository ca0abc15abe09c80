#include "parser/url_response.hpp"

#include "core/busy_retry.hpp"
#include "core/log.hpp"

namespace tavrin {
namespace {

constexpr int kAttempts = 2;

}  // namespace

std::optional<UrlResponse> get_url_response(const HttpClient& client, std::string_view url,
                                            BodyLimit limit, std::optional<ResponseHead>* last_busy,
                                            std::optional<FailureCause>* why) {
  std::optional<ResponseHead> busy;  // the last answer that asked to come back later
  std::optional<FailureCause> failure;
  BusyRetry waits(client, LogTarget::Parser);
  bool waited = false;  // a busy wait came just before: no pause of its own
  for (int attempt = 1; attempt <= kAttempts;) {
    if (attempt > 1 && !waited)
      pause_before_retry(client.retry_policy(), attempt - 1, busy ? &*busy : nullptr);
    waited = false;
    busy.reset();
    UrlResponse response{{}, std::string()};
    bool come_back = false;
    BodySkipper busy_body;
    const auto end = client.stream(
        url, {},
        [&](const ResponseHead& head) {
          response.head = head;
          // "Busy, ask again later" is a failed attempt, not the document.
          come_back = asks_to_come_back(head.status);
          return StreamControl::Continue;
        },
        [&](std::string_view chunk) {
          if (come_back) return busy_body.skip(chunk);
          if (response.body->size() + chunk.size() > limit.bytes) {
            response.body = fail(std::string(limit.too_large));
            return StreamControl::Stop;
          }
          response.body->append(chunk);
          return StreamControl::Continue;
        });
    // A busy server is waited out while the run's patience lasts; it spends no attempt.
    const ResponseHead* head = response.head.status != 0 ? &response.head : nullptr;
    if (met_busy_server(end, head) && waits.wait(url, head)) {
      waited = true;
      continue;
    }
    if (come_back) {
      logger(LogTarget::Parser)
          .info("{} / {}, get {} error status {}", attempt, kAttempts, url, response.head.status);
      busy = response.head;
      failure = cause_of_status(response.head.status, url);
      ++attempt;
      continue;
    }
    if (end.kind == StreamEnd::Kind::BodyFailed)
      response.body = std::unexpected(Error{end.error, end.cause});
    if (end.kind != StreamEnd::Kind::RequestFailed) return response;
    logger(LogTarget::Parser).info("{} / {}, get {} error {}", attempt, kAttempts, url, end.error);
    failure = end.cause;
    // A refusal that every try would meet ends the tries now.
    if (failure && failure->final) break;
    ++attempt;
  }
  if (last_busy != nullptr) *last_busy = busy;
  if (why != nullptr) *why = failure;
  return std::nullopt;
}

}  // namespace tavrin
