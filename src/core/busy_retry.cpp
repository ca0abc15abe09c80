/*
 * Tells whether a request met a busy server, and waits before its next try. Each wait raises the
 * count of busy answers in a row, gets a pause from busy_pause and spends it from the client's
 * shared patience, which may cut it short or refuse it.
 */
#include "core/busy_retry.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <string>

namespace tavrin {

bool met_busy_server(const StreamEnd& end, const ResponseHead* head) {
  // Once a status has arrived it alone decides; how the stream ended matters only without one.
  if (head != nullptr && head->status != 0) return asks_to_come_back(head->status);
  return end.kind == StreamEnd::Kind::RequestFailed && end.closed_unanswered;
}

BusyRetry::BusyRetry(const HttpClient& client, LogTarget target)
    : client_(client), target_(target), request_(client.patience()) {}

bool BusyRetry::wait(std::string_view url, const ResponseHead* answer) {
  auto& log = logger(target_);
  // Raised before the pause is worked out, so the first busy answer counts as 1.
  ++busy_answers_;
  const std::string reason =
      answer == nullptr ? std::string("the connection closed without an answer")
      : answer->header("Retry-After")
          ? fmt::format("status {}, Retry-After {}", answer->status, *answer->header("Retry-After"))
          : fmt::format("status {}", answer->status);
  const auto pause = busy_pause(client_.retry_policy(), busy_answers_, answer);
  BusyPatience& patience = client_.patience();
  const auto left = patience.left();
  if (left <= std::chrono::milliseconds(0)) {
    log.debug("{} busy ({}): no patience left, counted as a failed try", url, reason);
    return false;
  }
  // Logs the shorter time, as wait() cuts the pause in the same way: 1000 ms with 300 left is
  // logged as 300.
  log.info("{} busy ({}): trying again in {} ms, {} ms of patience left", url, reason,
           std::min(pause, left).count(), left.count());
  // Other requests may have used up the rest since left() was read, so this can still give false.
  return patience.wait(pause).has_value();
}

}  // namespace tavrin
