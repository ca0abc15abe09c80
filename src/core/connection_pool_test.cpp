/*
 * Checks how the pool's limit moves and how acquire obeys it, without sending a request: the tests
 * call answered and busy themselves, and leases only hold handles. Waiting is shown with futures
 * that must time out first and become ready after the limit grows or leases end.
 */
#include "core/connection_pool.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

namespace tavrin {
namespace {

constexpr std::string_view kUrl = "http://127.0.0.1:8080/files/app.7z";

TEST(ConnectionPool, AnOriginGetsMoreAtOnceWhileItsServerCopesAndHalfAsManyWhenItIsBusy) {
  ConnectionPool pool;
  EXPECT_EQ(pool.limit(kUrl), ConnectionPool::kStartPerHost);
  // Four answers take the limit from 4 to 8; the other six change nothing.
  for (int i = 0; i < 10; ++i) pool.answered(kUrl);
  EXPECT_EQ(pool.limit(kUrl), ConnectionPool::kCeilingPerHost) << "never beyond the ceiling";
  pool.busy(kUrl);
  EXPECT_EQ(pool.limit(kUrl), ConnectionPool::kCeilingPerHost / 2);
  // The first of these halves 4 to 2, and the next two stay at the floor.
  pool.busy(kUrl);
  pool.busy(kUrl);
  pool.busy(kUrl);
  EXPECT_EQ(pool.limit(kUrl), ConnectionPool::kFloorPerHost) << "never below the floor";
  pool.answered(kUrl);
  EXPECT_EQ(pool.limit(kUrl), ConnectionPool::kFloorPerHost) << "after busy, it grows slowly";
  pool.answered(kUrl);
  EXPECT_EQ(pool.limit(kUrl), ConnectionPool::kFloorPerHost + 1) << "one more per limit answers";

  EXPECT_EQ(pool.limit("http://127.0.0.1:8081/other"), ConnectionPool::kStartPerHost)
      << "each origin on its own";
  EXPECT_EQ(pool.limit("http://127.0.0.1:8080/feed.yml"), ConnectionPool::kFloorPerHost + 1)
      << "one origin, whatever the path";

  // The start is min(4, 1) = 1, and busy gives max(min(2, 1), 1 / 2) = 1, so a request can still
  // go out.
  ConnectionPool narrow(1);
  narrow.answered(kUrl);
  narrow.busy(kUrl);
  EXPECT_EQ(narrow.limit(kUrl), 1u) << "a ceiling below the start and the floor holds";
}

TEST(ConnectionPool, ARequestBeyondTheLimitWaitsUntilTheLimitGrowsOrAHandleComesBack) {
  // Declared before the leases, so that it outlives them: their destructors call back into it.
  ConnectionPool pool;
  std::vector<ConnectionPool::Lease> out;
  for (std::size_t i = 0; i < ConnectionPool::kStartPerHost; ++i) out.push_back(pool.acquire(kUrl));
  auto next = std::async(std::launch::async, [&] { return pool.acquire(kUrl); });
  EXPECT_EQ(next.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  // Raises the limit from 4 to 5, which lets the fifth request in.
  pool.answered(kUrl);
  ASSERT_EQ(next.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  out.push_back(next.get());

  // Busy: the requests under way finish, new ones wait until fewer than the new limit are out.
  pool.busy(kUrl);
  auto after_busy = std::async(std::launch::async, [&] { return pool.acquire(kUrl); });
  // Five are out and the limit is now 5 / 2 = 2, so the waiter gets its turn only when one lease
  // is left.
  while (out.size() >= ConnectionPool::kFloorPerHost) {
    EXPECT_EQ(after_busy.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    out.pop_back();
  }
  ASSERT_EQ(after_busy.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
}  // namespace tavrin
