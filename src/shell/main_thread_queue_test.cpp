#include "shell/main_thread_queue.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace tavrin {
namespace {

// Runs the default main context until the condition holds (or a generous limit passes).
template <class Done>
void iterate_until(Done done) {
  const auto limit = g_get_monotonic_time() + 20 * G_TIME_SPAN_SECOND;
  while (!done() && g_get_monotonic_time() < limit) g_main_context_iteration(nullptr, FALSE);
}

TEST(MainThreadQueueTest, RunsWorkOfAllThreadsOnTheLoopThreadInPostOrder) {
  MainThreadQueue queue;
  std::mutex order_mutex;
  std::vector<int> posted;  // the order in which posts happened
  std::vector<int> ran;     // the order in which work ran
  std::vector<std::thread::id> ran_on;
  auto post = [&](int n) {
    std::lock_guard lock(order_mutex);  // makes "post order" well defined across threads
    posted.push_back(n);
    queue.post([&, n] {
      ran.push_back(n);
      ran_on.push_back(std::this_thread::get_id());
    });
  };

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 250; ++i) post(t * 1000 + i);
    });
  }
  for (int i = 0; i < 100; ++i) {
    post(-i - 1);  // the loop thread posts too, between runs
    g_main_context_iteration(nullptr, FALSE);
  }
  for (auto& thread : threads) thread.join();
  iterate_until([&] { return ran.size() == posted.size(); });

  ASSERT_EQ(ran.size(), 1100u);
  EXPECT_EQ(ran, posted);
  for (const auto& id : ran_on) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(MainThreadQueueTest, WorkPostedByWorkRunsAfterIt) {
  MainThreadQueue queue;
  std::vector<std::string> ran;
  queue.post([&] {
    ran.push_back("a");
    queue.post([&] { ran.push_back("c"); });
  });
  queue.post([&] { ran.push_back("b"); });
  iterate_until([&] { return ran.size() == 3; });
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(MainThreadQueueTest, WorkLeftWhenTheQueueEndsIsDroppedUnrun) {
  bool ran = false;
  auto token = std::make_shared<int>(0);
  {
    MainThreadQueue queue;
    queue.post([&ran, token] { ran = true; });
    EXPECT_EQ(token.use_count(), 2);
  }
  EXPECT_EQ(token.use_count(), 1);  // the dropped work released what it held
  // The idle callback that was scheduled still fires, and finds nothing.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_FALSE(ran);
}

TEST(MainThreadQueueTest, ClosedQueueDropsLaterPosts) {
  MainThreadQueue queue;
  bool ran = false;
  auto token = std::make_shared<int>(0);
  queue.close();
  std::thread([&] { queue.post([&ran, token] { ran = true; }); }).join();
  EXPECT_EQ(token.use_count(), 1);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace tavrin
