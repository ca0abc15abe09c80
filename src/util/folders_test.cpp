/*
 * Checks the folder lookups and make_dir_exist against the real environment and file system. HOME
 * is set or cleared through ScopedEnv, and folders are made inside a TempDir.
 */
#include "util/folders.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tavrin {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

TEST(Folders, HomeFollowsHome) {
  ScopedEnv home("HOME", "/Users/x");
  EXPECT_EQ(get_home_path(), "/Users/x");
}

TEST(Folders, WithoutHomeTheUserDatabaseAnswers) {
  ScopedEnv home("HOME", std::nullopt);
  // The user database's answer differs between machines, so only its presence is checked.
  EXPECT_FALSE(get_home_path().empty());
}

TEST(Folders, FourthAncestorOfTheExecutable) {
  EXPECT_EQ(fourth_ancestor("/Volumes/Setup/Foo.app/Contents/MacOS/foo"), "/Volumes/Setup");
  // Four steps may end exactly at the root. The next path is one level shorter and would have to
  // climb above it, so it gives nothing.
  EXPECT_EQ(fourth_ancestor("/Foo.app/Contents/MacOS/foo"), "/");
  EXPECT_EQ(fourth_ancestor("/Contents/MacOS/foo"), std::nullopt);
  EXPECT_EQ(fourth_ancestor("MacOS/foo"), std::nullopt);
}

TEST(Folders, TheTestProgramHasABundleFolder) {
  const auto executable = current_executable_path();
  ASSERT_TRUE(executable.has_value());
  // The location of the test binary is not known here, so the result is compared with the same
  // climb done by hand.
  EXPECT_EQ(get_app_bundle_dir(), fourth_ancestor(*executable));
}

TEST(Folders, MakeDirExistCreatesEveryMissingLevelAndLeavesAnyExistingEntry) {
  TempDir dir;
  const auto nested = dir / "a" / "b" / "c";
  EXPECT_EQ(make_dir_exist(nested), nested);
  EXPECT_TRUE(std::filesystem::is_directory(nested));

  const auto file = dir / "file";
  testing::write_file(file, "content");
  EXPECT_EQ(make_dir_exist(file), file);
  EXPECT_TRUE(std::filesystem::is_regular_file(file));
  EXPECT_EQ(testing::read_file(file), "content");

  // A regular file stands where a parent folder is needed, so creation fails, and the message is
  // the system's text without the path.
  auto blocked = make_dir_exist(file / "below");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().message, "Not a directory (os error 20)");
}

}  // namespace
}  // namespace tavrin
