/*
 * Tests the channel through its public ends only: senders that can be copied and one receiver. The
 * tests move the original sender into a small scope to drop it, because the channel closes for the
 * receiver when the last sender is gone, and a sender still held by the test would leave the final
 * recv waiting.
 */
#include "core/channel.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tavrin {
namespace {

TEST(Channel, DeliversInOrderAndClosesWhenEverySenderIsGoneAndItIsEmpty) {
  auto [sender, receiver] = make_channel<int>(2);
  std::vector<std::thread> producers;
  for (int p = 0; p < 3; ++p) {
    producers.emplace_back([tx = sender, p]() mutable {
      for (int i = 0; i < 100; ++i) ASSERT_TRUE(tx.send(p * 1000 + i).has_value());
    });
  }
  { auto dropped = std::move(sender); }

  // Each producer counts from 0, so -1 lets its first item pass the greater-than check.
  std::vector<int> last(3, -1);
  int count = 0;
  while (auto item = receiver.recv()) {
    // Item 2057 is number 57 of producer 2.
    const int producer = *item / 1000;
    EXPECT_GT(*item % 1000, last[producer]) << "one sender's items keep their order";
    last[producer] = *item % 1000;
    ++count;
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(count, 300);
  EXPECT_FALSE(receiver.recv().has_value()) << "stays closed";
}

TEST(Channel, ItemsSentBeforeTheLastSenderLeftAreStillReceived) {
  auto [sender, receiver] = make_channel<int>(4);
  ASSERT_TRUE(sender.send(1));
  ASSERT_TRUE(sender.send(2));
  { auto dropped = std::move(sender); }
  EXPECT_EQ(receiver.recv(), 1);
  EXPECT_EQ(receiver.recv(), 2);
  EXPECT_EQ(receiver.recv(), std::nullopt);
}

TEST(Channel, SendFailsOnceTheReceiverIsGoneEvenWhileBlockedOnAFullQueue) {
  auto [sender, receiver] = make_channel<int>(1);
  ASSERT_TRUE(sender.send(1));
  std::optional<Result<void>> blocked;
  std::thread producer([&, tx = sender]() mutable { blocked = tx.send(2); });
  // Gives the producer time to block on the full queue. Should it start later, its send meets a
  // closed channel and must fail with the same message.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  receiver.close();
  producer.join();
  ASSERT_TRUE(blocked.has_value());
  ASSERT_FALSE(blocked->has_value());
  EXPECT_EQ(blocked->error().message, "channel closed");
  auto again = sender.send(3);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message, "channel closed");
}

TEST(Channel, ACopiedSenderKeepsTheChannelOpen) {
  auto [sender, receiver] = make_channel<int>(4);
  auto copy = sender;
  { auto dropped = std::move(sender); }
  ASSERT_TRUE(copy.send(7));
  EXPECT_EQ(receiver.recv(), 7);
  // The thread's closure now owns the last sender, so the channel can close once this thread is
  // done.
  std::thread late([tx = std::move(copy)]() mutable { ASSERT_TRUE(tx.send(8)); });
  EXPECT_EQ(receiver.recv(), 8);
  late.join();
  EXPECT_EQ(receiver.recv(), std::nullopt);
}

}  // namespace
}  // namespace tavrin
