/*
 * Works out how long to wait before a request is tried again. A usable Retry-After on a 503 or 429
 * answer sets the least wait, with a random extra on top; otherwise the wait is drawn at random
 * below a bound that doubles with each failure up to a cap. Busy answers take the same path with a
 * base and cap of their own.
 */
#include "core/retry_pause.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <ctime>
#include <random>
#include <string>
#include <thread>

#include "core/http_client.hpp"

namespace tavrin {
namespace {

using std::chrono::milliseconds;

milliseconds uniform_up_to(milliseconds bound) {
  // The distribution needs its lower end no greater than its upper, so a negative bound must not
  // reach it. Both ends can be drawn.
  if (bound.count() <= 0) return milliseconds(0);
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<milliseconds::rep> draw(0, bound.count());
  return milliseconds(draw(generator));
}

// The wait until a date, in whole seconds so that no date overflows: the clock's own unit spans
// only the years 1678 to 2262. Past means no wait, beyond the cap the cap.
milliseconds wait_until(std::time_t when, std::chrono::system_clock::time_point now,
                        milliseconds cap) {
  using std::chrono::seconds;
  const auto now_seconds = std::chrono::floor<seconds>(now);
  const std::int64_t at = when;
  const std::int64_t from = now_seconds.time_since_epoch().count();
  if (at <= from) return milliseconds(0);
  // `from` lies within the clock's years, so the difference of two 64-bit counts can't overflow
  // once `at` is above it.
  const std::uint64_t ahead = static_cast<std::uint64_t>(at) - static_cast<std::uint64_t>(from);
  if (ahead > static_cast<std::uint64_t>(std::chrono::ceil<seconds>(cap).count())) return cap;
  // The part of the current second already gone is taken off: at 10.4 s, a date at 12 s is 2 s
  // ahead and gives 1600 ms.
  const auto since_second = std::chrono::duration_cast<milliseconds>(now - now_seconds);
  return std::max(milliseconds(0), std::min(cap, seconds(ahead) - since_second));
}

// base * 2^(count - 1), at most cap.
milliseconds doubled_bound(milliseconds base, milliseconds cap, int count) {
  milliseconds bound = base;
  // With base 100, cap 1000 and count 5 the bound runs 100, 200, 400, 800, 1600 and is cut to
  // 1000. Stopping at the cap keeps a high count from overflowing.
  for (int i = 1; i < count && bound < cap; ++i) bound *= 2;
  return std::min(bound, cap);
}

}  // namespace

bool asks_to_come_back(long status) { return status == 503 || status == 429; }

milliseconds backoff_pause(const RetryPolicy& policy, int failures) {
  return uniform_up_to(doubled_bound(policy.base, policy.cap, failures));
}

std::optional<milliseconds> retry_after(const ResponseHead& head, const RetryPolicy& policy,
                                        std::chrono::system_clock::time_point now) {
  if (!asks_to_come_back(head.status)) return std::nullopt;
  const auto value = head.header("Retry-After");
  if (!value || value->empty()) return std::nullopt;
  milliseconds wait{0};
  std::uint64_t seconds = 0;
  const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), seconds);
  // Only a value that is digits to its end counts as seconds; anything else is tried as a date. A
  // number too large still consumes its digits, so it lands here too and gets the cap.
  if (end == value->data() + value->size() && error != std::errc::invalid_argument) {
    // Beyond 64 bits is beyond any cap.
    wait = error == std::errc() && seconds < 1'000'000'000 ? milliseconds(seconds * 1000)
                                                           : policy.retry_after_cap;
  } else {
    const std::time_t when = curl_getdate(value->c_str(), nullptr);
    if (when == -1) return std::nullopt;
    wait = wait_until(when, now, policy.retry_after_cap);
  }
  return std::min(wait, policy.retry_after_cap);
}

milliseconds retry_pause(const RetryPolicy& policy, int failures, const ResponseHead* last_answer) {
  if (last_answer != nullptr) {
    if (const auto asked = retry_after(*last_answer, policy)) {
      // The extra is only added, so the retry never comes before the time asked for: 10 s asked
      // with a base of 1 s gives 10 to 15 s.
      return *asked + uniform_up_to(std::max(policy.base, *asked / 2));
    }
  }
  return backoff_pause(policy, failures);
}

milliseconds busy_pause(const RetryPolicy& policy, int busy_answers,
                        const ResponseHead* last_answer) {
  if (last_answer != nullptr && retry_after(*last_answer, policy)) {
    return retry_pause(policy, busy_answers, last_answer);
  }
  return uniform_up_to(doubled_bound(policy.busy_base, policy.busy_cap, busy_answers));
}

void pause_before_retry(const RetryPolicy& policy, int failures, const ResponseHead* last_answer) {
  std::this_thread::sleep_for(retry_pause(policy, failures, last_answer));
}

}  // namespace tavrin
