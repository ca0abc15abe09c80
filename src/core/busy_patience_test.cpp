/*
 * Checks the length of the pause after a busy answer, and then the budget that such pauses are
 * taken from. The pauses are random, so each row draws many and checks their range. The budget
 * tests really sleep, so they leave some room for late wake-ups. The last test records what the
 * listener is told as requests and waits come and go.
 */
#include "core/busy_patience.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <vector>

#include "core/http_client.hpp"
#include "core/retry_pause.hpp"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

ResponseHead answer(long status, std::optional<std::string> retry_after) {
  ResponseHead head{status, {}};
  if (retry_after) head.headers.emplace_back("Retry-After", *retry_after);
  return head;
}

TEST(BusyPause, GrowsFromTheBaseUpToTheCapAndRetryAfterTakesItsPlace) {
  // The ordinary base and cap are tiny, so a pause drawn from them by mistake would never get near
  // the tops expected below.
  const RetryPolicy policy{.base = 1ms,
                           .cap = 2ms,
                           .retry_after_cap = 3s,
                           .busy_base = 100ms,
                           .busy_cap = 1000ms,
                           .patience = 10s};
  const auto plain = answer(503, std::nullopt);
  const auto asked = answer(429, "2");
  const auto too_long = answer(503, "3600");
  struct Row {
    std::string name;
    int busy_answers;
    const ResponseHead* answer;
    milliseconds low, high;
  };
  // The top of the range doubles with each busy answer: 100, 200, then 400 ms for the third, held
  // at 1000 for the fortieth. A Retry-After of 2 s gives 2000 ms plus up to 1000; one of 3600 s is
  // first cut to 3 s, so it gives 3000 plus up to 1500.
  const std::vector<Row> rows = {
      {"first plain 503", 1, &plain, 0ms, 100ms},
      {"third plain 503", 3, &plain, 0ms, 400ms},
      {"many plain 503s", 40, &plain, 0ms, 1000ms},
      {"closed unanswered", 2, nullptr, 0ms, 200ms},
      // Retry-After replaces the draw, jitter of up to half of it on top.
      {"Retry-After on the tenth", 10, &asked, 2000ms, 3000ms},
      {"Retry-After beyond its cap", 1, &too_long, 3000ms, 4500ms},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    milliseconds highest{0};
    for (int i = 0; i < 2000; ++i) {
      const auto pause = busy_pause(policy, row.busy_answers, row.answer);
      ASSERT_GE(pause, row.low);
      ASSERT_LE(pause, row.high);
      highest = std::max(highest, pause);
    }
    // Full jitter: the draws reach the top of the range.
    EXPECT_GE(highest, row.low + (row.high - row.low) * 9 / 10);
  }
}

TEST(BusyPatience, WaitsWithinTheBudgetAndNotAfterIt) {
  BusyPatience patience(300ms);
  const BusyPatience::Request request(patience);
  // wait() returns the length it chose, not the time measured, so the comparison can be exact.
  EXPECT_EQ(patience.wait(120ms), 120ms);
  // A sleep lasts at least as long as asked, so no more than 300 - 120 = 180 ms can be left; the
  // lower bound allows for 30 ms of delay.
  EXPECT_LE(patience.left(), 180ms);
  EXPECT_GE(patience.left(), 150ms);
  // The last wait is cut to what is left; then none.
  const auto last = patience.wait(1s);
  ASSERT_TRUE(last.has_value());
  EXPECT_LE(*last, 180ms);
  EXPECT_GE(*last, 150ms);
  EXPECT_EQ(patience.left(), 0ms);
  EXPECT_EQ(patience.wait(10ms), std::nullopt);
}

TEST(BusyPatience, WaitsAtTheSameTimeSpendTheBudgetOnce) {
  BusyPatience patience(400ms);
  const BusyPatience::Request one(patience);
  const BusyPatience::Request two(patience);
  // std::launch::async gives each wait its own thread. Deferred calls would run one after the
  // other in get() and spend the budget twice.
  auto first = std::async(std::launch::async, [&] { return patience.wait(200ms); });
  auto second = std::async(std::launch::async, [&] { return patience.wait(200ms); });
  EXPECT_EQ(first.get(), 200ms);
  EXPECT_EQ(second.get(), 200ms);
  // The overlap leaves about 200 ms; waits in a row would leave nothing.
  EXPECT_GE(patience.left(), 100ms) << "two overlapping waits of 200 ms are not 400 ms spent";
}

TEST(BusyPatience, TellsTheSoonestEndOnlyWhileEveryRequestWaits) {
  BusyPatience patience(10s);
  std::mutex mutex;
  std::vector<bool> told;  // whether every request waited, per call
  patience.set_listener([&](std::optional<BusyPatience::Clock::time_point> until) {
    const std::lock_guard lock(mutex);
    told.push_back(until.has_value());
  });
  // Counts as under way without waiting, so the wait in the block below is one of two requests and
  // the listener stays silent.
  const BusyPatience::Request serving(patience);
  {
    const BusyPatience::Request waiting(patience);
    ASSERT_TRUE(patience.wait(30ms));
    {
      const std::lock_guard lock(mutex);
      EXPECT_TRUE(told.empty()) << "one of two requests waiting is no busy installation";
    }
  }
  const auto start = BusyPatience::Clock::now();
  ASSERT_TRUE(patience.wait(50ms));
  EXPECT_GE(BusyPatience::Clock::now() - start, 50ms);
  const std::lock_guard lock(mutex);
  // Once `serving` is the only request, its wait brings one call with an end time and one without
  // when it is over.
  EXPECT_EQ(told, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace tavrin
