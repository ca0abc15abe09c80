/*
 * Checks the waits between tries through the real functions, without sleeping or any network
 * traffic. Backoff pauses are random, so they are judged by their bounds and by statistics over
 * many draws. Retry-After values are read against a fixed moment, so their results can be compared
 * exactly. The last test puts both together and tells them apart by size.
 */
#include "core/retry_pause.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/http_client.hpp"
#include "support/http_date.hpp"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

TEST(RetryPause, FullJitterUnderABoundThatDoublesUpToTheCap) {
  const RetryPolicy policy{.base = 100ms, .cap = 1000ms, .retry_after_cap = 5s};
  struct Row {
    int failures;
    milliseconds bound;
  };
  // With a base of 100 ms, four failures give 100 * 2^3 = 800 ms, and the fifth would give 1600,
  // cut to 1000. Thirty failures would give 100 * 2^29 ms, more than 32 bits hold, and must still
  // end at the cap.
  for (const Row row : {Row{1, 100ms}, Row{2, 200ms}, Row{3, 400ms}, Row{4, 800ms}, Row{5, 1000ms},
                        Row{30, 1000ms}}) {
    SCOPED_TRACE(row.failures);
    std::set<milliseconds::rep> seen;
    milliseconds::rep sum = 0;
    constexpr int kDraws = 4000;
    for (int i = 0; i < kDraws; ++i) {
      const auto pause = backoff_pause(policy, row.failures);
      ASSERT_GE(pause, 0ms);
      ASSERT_LE(pause, row.bound);
      seen.insert(pause.count());
      sum += pause.count();
    }
    // Uniform over the whole range: spread out, and half the bound on average.
    EXPECT_GT(seen.size(), static_cast<std::size_t>(row.bound.count() / 2));
    // The margin is wide enough for chance: at a bound of 100 ms the mean may lie 8 ms from 50,
    // while the mean of 4000 uniform draws strays by about half a millisecond.
    EXPECT_NEAR(static_cast<double>(sum) / kDraws, row.bound.count() / 2.0,
                row.bound.count() * 0.08);
  }
}

ResponseHead answer(long status, std::optional<std::string> retry_after) {
  ResponseHead head{status, {}};
  if (retry_after) head.headers.emplace_back("Retry-After", *retry_after);
  return head;
}

TEST(RetryPause, RetryAfterInSecondsOrAsADateWithinItsCap) {
  const RetryPolicy policy{.base = 100ms, .cap = 1000ms, .retry_after_cap = 30s};
  // A whole second, because HTTP dates carry no fractions: now + 7s comes back from its text as
  // exactly 7000 ms.
  const auto now = std::chrono::system_clock::from_time_t(1'800'000'000);
  struct Row {
    std::string name;
    ResponseHead head;
    std::optional<milliseconds> wait;
  };
  const std::vector<Row> rows = {
      {"seconds on a 503", answer(503, "3"), 3000ms},
      {"seconds on a 429", answer(429, "0"), 0ms},
      {"a date ahead", answer(503, testing::http_date(now + 7s)), 7000ms},
      {"a date gone by", answer(503, testing::http_date(now - 60s)), 0ms},
      {"a date beyond the cap", answer(503, testing::http_date(now + 1h)), 30s},
      // Dates outside the years a nanosecond clock spans (1678 to 2262).
      {"a date after 2262", answer(503, "Fri, 01 Jan 2300 00:00:00 GMT"), 30s},
      {"the last year a date can name", answer(503, "Fri, 31 Dec 9999 23:59:59 GMT"), 30s},
      {"a date before 1678", answer(503, "Sat, 01 Jan 1600 00:00:00 GMT"), 0ms},
      {"a date before 1970", answer(503, "Thu, 01 Jan 1959 00:00:00 GMT"), 0ms},
      {"beyond the cap", answer(503, "3600"), 30s},
      {"beyond 64 bits", answer(503, "99999999999999999999999"), 30s},
      {"not on other statuses", answer(500, "3"), std::nullopt},
      {"not without the header", answer(503, std::nullopt), std::nullopt},
      {"not a number or date", answer(503, "soon"), std::nullopt},
      {"a negative number", answer(503, "-3"), std::nullopt},
  };
  // The comparison keeps a wait of zero apart from no wait: "0" is an answer from the server,
  // nullopt leaves the pause to the backoff.
  for (const auto& row : rows) {
    EXPECT_EQ(retry_after(row.head, policy, now), row.wait) << row.name;
  }
}

TEST(RetryPause, TheServersWaitTakesThePlaceOfTheBackoff) {
  const RetryPolicy policy{.base = 100ms, .cap = 200ms, .retry_after_cap = 30s};
  const auto busy = answer(503, "2");
  for (int i = 0; i < 200; ++i) {
    // At least 2000 ms can't come from the backoff, which this policy caps at 200 ms.
    const auto pause = retry_pause(policy, 1, &busy);
    ASSERT_GE(pause, 2000ms);
    ASSERT_LE(pause, 3000ms) << "up to half of it as jitter on top";
    const auto plain = retry_pause(policy, 3, nullptr);
    ASSERT_LE(plain, 200ms);
  }
}

}  // namespace
}  // namespace tavrin
