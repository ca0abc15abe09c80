/*
 * Checks the percentage arithmetic on DownloadProgress alone, then the states a DownloadReport
 * sends, with a RecordingOutput keeping them for comparison. One test goes through the channel and
 * the task; the others call the report directly, so that the order of progress, waiting and
 * closing is fixed.
 */
#include "install/progress_task.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "support/install_test_support.hpp"

namespace tavrin {
namespace {

TEST(ProgressTaskTest, KeepsTheLastCountPerKeyAndNeverPassesTheTotal) {
  DownloadProgress progress(200);
  EXPECT_DOUBLE_EQ(progress.update({"a", 50}), 25.0);
  EXPECT_DOUBLE_EQ(progress.update({"b", 50}), 50.0);
  // The 20 replaces the 50 of a: 20 + 50 = 70 of 200 is 35 %.
  EXPECT_DOUBLE_EQ(progress.update({"a", 20}), 35.0) << "a new try of a starts again";
  // 20 + 500 = 520 is cut to the total of 200 before dividing.
  EXPECT_EQ(progress.update({"b", 500}), 100.0) << "a server sending more than the feed says";

  DownloadProgress nothing(0);
  EXPECT_TRUE(std::isnan(nothing.update({"a", 10})));
}

TEST(ProgressTaskTest, SendsOneDownloadingEventPerMessageUntilEverySenderIsGone) {
  const auto output = std::make_shared<testing::RecordingOutput>(fail("unused"));
  auto [sender, receiver] = make_channel<ProgressMessage>(100);
  auto task = start_progress_task(std::make_shared<DownloadReport>(output, 8), std::move(receiver));
  Sender<ProgressMessage> second = sender;
  ASSERT_TRUE(sender.send({"a", 2}).has_value());
  ASSERT_TRUE(second.send({"b", 6}).has_value());
  { const auto drop = std::move(sender); }
  { const auto drop = std::move(second); }
  // Both senders must be gone by now: with one left, the task would keep waiting for messages and
  // join() would not return. Joining first also means both messages are told before the states are
  // compared.
  ASSERT_TRUE(task.join().has_value()) << "the task ends once the channel is closed";

  EXPECT_EQ(output->states(),
            (std::vector<InstallStatePayload>{
                testing::state(InstallState::Downloading, std::nullopt, 25.0, 8),
                testing::state(InstallState::Downloading, std::nullopt, 100.0, 8)}));
}

TEST(ProgressTaskTest, EveryDownloadWaitingOnABusyServerIsToldWithTheSecondsLeft) {
  using namespace std::chrono_literals;
  const auto output = std::make_shared<testing::RecordingOutput>(fail("unused"));
  DownloadReport report(output, 8);
  report.progress({"a", 2});
  // The half second is the margin: less than 500 ms may pass before busy() reads the clock, and
  // the rest still rounds up to 12.
  report.busy(BusyPatience::Clock::now() + 11500ms);
  report.busy(std::nullopt);
  report.progress({"a", 4});
  auto waiting = testing::state(InstallState::Downloading, std::nullopt, 25.0, 8);
  waiting.retry_in = 12;
  EXPECT_EQ(output->states(),
            (std::vector<InstallStatePayload>{
                testing::state(InstallState::Downloading, std::nullopt, 25.0, 8), waiting,
                testing::state(InstallState::Downloading, std::nullopt, 25.0, 8),
                testing::state(InstallState::Downloading, std::nullopt, 50.0, 8)}))
      << "the progress so far stays while waiting; seconds are rounded up";

  // A message told late, after the run moved on to its next phase, does not follow it.
  report.close(false);
  // close(false) itself sends nothing, so the count stays at the four states above.
  report.progress({"a", 8});
  report.busy(BusyPatience::Clock::now() + 1s);
  EXPECT_EQ(output->states().size(), 4u);
}

// Downloads that all arrived end at 100 % on the page even when the task's last counts come
// too late to be told.
TEST(ProgressTaskTest, ClosingAfterEveryDownloadArrivedTellsTheCountComplete) {
  const auto output = std::make_shared<testing::RecordingOutput>(fail("unused"));
  DownloadReport report(output, 8);
  report.progress({"a", 4});
  // 4 of 8 is 50 %, so closing adds the state with 100; the late message after it is dropped.
  report.close(true);
  report.progress({"a", 8});
  EXPECT_EQ(output->states(),
            (std::vector<InstallStatePayload>{
                testing::state(InstallState::Downloading, std::nullopt, 50.0, 8),
                testing::state(InstallState::Downloading, std::nullopt, 100.0, 8)}));
}

}  // namespace
}  // namespace tavrin
