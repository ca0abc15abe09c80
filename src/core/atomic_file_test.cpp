/*
 * Checks the replacement of a file against real kills, file modes and a missing folder. For the
 * kills, a forked child writes the file and sends itself SIGKILL from the after_step hook, while
 * the parent waits and then looks at what is on disk. Each case then writes once more, to see that
 * the leftovers are cleared.
 */
#include "core/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "support/temp_dir.hpp"

namespace tavrin {
namespace {

using testing::read_file;
using testing::TempDir;

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // A folder is listed in no fixed order, so the names are sorted to be comparable.
  std::ranges::sort(names);
  return names;
}

// A child process replaces the file and is killed right after the given step.
void write_and_die_after(const std::filesystem::path& target, AtomicWriteStep stop) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    static_cast<void>(write_file_atomically(target, "{\"new\":true}",
                                            {.after_step = [stop](AtomicWriteStep step) {
                                              // SIGKILL can't be caught: no destructor or unlink()
                                              // runs in the child, just as in a real kill.
                                              if (step == stop) ::kill(::getpid(), SIGKILL);
                                            }}));
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child that never reached the step leaves through _exit(0) and is caught here, as it wasn't
  // ended by a signal.
  ASSERT_TRUE(WIFSIGNALED(status));
}

TEST(AtomicFile, AKillAtAnyStepLeavesTheOldBytesOrTheNewOnes) {
  // The expected bytes change only at Renamed, the one step that touches the target's name.
  const struct {
    AtomicWriteStep stop;
    const char* expected;
  } cases[] = {{AtomicWriteStep::TempCreated, "{\"old\":1}"},
               {AtomicWriteStep::TempWritten, "{\"old\":1}"},
               {AtomicWriteStep::TempSynced, "{\"old\":1}"},
               {AtomicWriteStep::Renamed, "{\"new\":true}"}};
  for (const auto& row : cases) {
    SCOPED_TRACE(static_cast<int>(row.stop));
    TempDir dir;
    const auto target = dir.path() / "componments.json";
    std::ofstream(target, std::ios::binary) << "{\"old\":1}";
    write_and_die_after(target, row.stop);
    EXPECT_EQ(read_file(target), row.expected);

    // The next write replaces the file and clears what the killed writer left.
    ASSERT_TRUE(write_file_atomically(target, "{}"));
    EXPECT_EQ(read_file(target), "{}");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"componments.json"});
  }
}

TEST(AtomicFile, NewFileFollowsTheUmaskAndAReplacedOneKeepsItsMode) {
  TempDir dir;
  const auto fresh = dir.path() / "fresh.json";
  // The umask belongs to the whole process, so it is changed just for this write. 0666 without the
  // bits of 022 gives 0644.
  const mode_t old_mask = ::umask(022);
  ASSERT_TRUE(write_file_atomically(fresh, "x", {.durable = false, .after_step = {}}));
  ::umask(old_mask);
  struct stat info {};
  ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);

  // 0600 differs from the 0644 a new file got above, so finding it again shows that the mode was
  // carried over.
  ASSERT_EQ(::chmod(fresh.c_str(), 0600), 0);
  ASSERT_TRUE(write_file_atomically(fresh, "y"));
  ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(read_file(fresh), "y");
}

TEST(AtomicFile, AMissingFolderFailsWithTheSystemsReason) {
  TempDir dir;
  // Clearing leftovers passes over the missing folder silently; the error comes from creating the
  // temporary file.
  const auto written = write_file_atomically(dir.path() / "missing" / "x.json", "x");
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().message.find("No such file or directory"), std::string::npos);
}

}  // namespace
}  // namespace tavrin
