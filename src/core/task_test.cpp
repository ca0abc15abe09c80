/*
 * Checks how a thread's ending reaches whoever holds its handle: spawn's packaged_task stores the
 * value or the exception, and join turns either into a Result.
 */
#include "core/task.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace tavrin {
namespace {

TEST(Task, JoinGivesTheValueOfANormalEnd) {
  auto task = spawn([] { return 41 + 1; });
  auto result = task.join();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, 42);
}

TEST(Task, AnEscapedExceptionIsAnAbnormalEndWhoseTextSaysTheTaskFailed) {
  // The return type is spelled out because a lambda that only throws would return void, the case
  // tested next.
  auto task = spawn([]() -> int { throw std::runtime_error("disk on fire"); });
  auto result = task.join();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "task failed: disk on fire");

  // An int is no std::exception, so this reaches join's catch-all.
  auto void_task = spawn([] { throw 5; });
  auto void_result = void_task.join();
  ASSERT_FALSE(void_result.has_value());
  EXPECT_EQ(void_result.error().message, "task failed: unknown exception");
}

TEST(Task, AnErrorValueIsANormalEnd) {
  auto task = spawn([]() -> Result<int> { return fail("download error"); });
  auto joined = task.join();
  ASSERT_TRUE(joined.has_value()) << "the task itself ended normally";
  ASSERT_FALSE(joined->has_value());
  EXPECT_EQ(joined->error().message, "download error");
}

TEST(Task, ADroppedHandleLeavesTheTaskRunningToItsEnd) {
  std::atomic<bool> release = false;
  std::atomic<bool> finished = false;
  {
    auto dropped = spawn([&] {
      while (!release) std::this_thread::yield();
      finished = true;
    });
  }
  // Released only after the handle is gone, so the task was surely still running when dropped. The
  // wait below also keeps both flags alive for it.
  release = true;
  for (int i = 0; i < 2000 && !finished; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace tavrin
