#pragma once

#include <chrono>
#include <optional>

#include "core/build_settings.hpp"

namespace tavrin {

struct ResponseHead;

// When repeated tries happen. Thousands of installers start in the same minutes after a release:
// tries that follow a failure at once turn a busy server into failed installations and more load.
struct RetryPolicy {
  std::chrono::milliseconds base{500};
  std::chrono::milliseconds cap{8000};
  // The longest wait a server's Retry-After gets.
  std::chrono::milliseconds retry_after_cap{30000};
  // Waits on a busy server without Retry-After: drawn up to a bound that starts at `busy_base`
  // and doubles up to `busy_cap`. A server at its limit stays busy for tens of seconds.
  std::chrono::milliseconds busy_base{1000};
  std::chrono::milliseconds busy_cap{30000};
  // How long an installation waits out busy servers in all (BusyPatience).
  std::chrono::milliseconds patience{std::chrono::seconds(settings::kBusyPatienceSeconds)};
};

// Whether the answer asks to come back later (503 or 429).
bool asks_to_come_back(long status);

// Full jitter: a uniform draw from [0, min(cap, base * 2^(failures - 1))] for the try after
// `failures` failed ones.
std::chrono::milliseconds backoff_pause(const RetryPolicy& policy, int failures);

// The wait a 503 or 429 answer asks for with Retry-After (delay seconds or an HTTP date), capped;
// nothing for other answers, a missing or unusable value.
std::optional<std::chrono::milliseconds> retry_after(
    const ResponseHead& head, const RetryPolicy& policy,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The pause before the next try: the server's Retry-After when the last answer gave one, plus up
// to half of it (one base at least) of jitter, so that clients told the same time don't all come
// back in the same instant; else the backoff.
std::chrono::milliseconds retry_pause(const RetryPolicy& policy, int failures,
                                      const ResponseHead* last_answer = nullptr);

// The wait after the `busy_answers`-th busy answer in a row of one request: the server's
// Retry-After as retry_pause gives it, else full jitter under busy_base * 2^(busy_answers - 1),
// at most busy_cap. `last_answer` is null for a connection closed unanswered.
std::chrono::milliseconds busy_pause(const RetryPolicy& policy, int busy_answers,
                                     const ResponseHead* last_answer);

// Sleeps for retry_pause.
void pause_before_retry(const RetryPolicy& policy, int failures,
                        const ResponseHead* last_answer = nullptr);

}  // namespace tavrin
