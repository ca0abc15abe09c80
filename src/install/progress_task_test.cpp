#include "install/progress_task.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "support/fake_shell.hpp"

namespace tavrin {
namespace {

TEST(ProgressTaskTest, KeepsTheLastCountPerKeyAndNeverPassesTheTotal) {
  DownloadProgress progress(200);
  EXPECT_DOUBLE_EQ(progress.update({"a", 50}), 25.0);
  EXPECT_DOUBLE_EQ(progress.update({"b", 50}), 50.0);
  EXPECT_DOUBLE_EQ(progress.update({"a", 20}), 35.0) << "a new try of a starts again";
  EXPECT_EQ(progress.update({"b", 500}), 100.0) << "a server sending more than the feed says";

  DownloadProgress nothing(0);
  EXPECT_TRUE(std::isnan(nothing.update({"a", 10})));
}

TEST(ProgressTaskTest, SendsOneDownloadingEventPerMessageUntilEverySenderIsGone) {
  FakeShell shell;
  auto [sender, receiver] = make_channel<ProgressMessage>(100);
  auto task = start_progress_task(shell, std::move(receiver), 8);
  Sender<ProgressMessage> second = sender;
  ASSERT_TRUE(sender.send({"a", 2}).has_value());
  ASSERT_TRUE(second.send({"b", 6}).has_value());
  { const auto drop = std::move(sender); }
  { const auto drop = std::move(second); }
  ASSERT_TRUE(task.join().has_value()) << "the task ends once the channel is closed";

  const auto events = shell.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "install_state_changed");
  EXPECT_EQ(events[0].payload,
            R"({"state":"Downloading","role":null,"progress":25.0,"total_bytes":8})");
  EXPECT_EQ(events[1].payload,
            R"({"state":"Downloading","role":null,"progress":100.0,"total_bytes":8})");
}

}  // namespace
}  // namespace tavrin
