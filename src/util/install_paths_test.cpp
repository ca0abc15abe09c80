/*
 * Pins down the exact text of the installation paths, with a home folder and without one. The
 * paths are only computed, so the users and applications named here need not exist.
 */
#include "util/install_paths.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"

namespace tavrin {
namespace {

TEST(InstallPaths, EveryPathOfAnInstallationFollowsHomeNameAndId) {
  // The name contains a space and differs from the id, so a mix-up of the two or a lost space
  // would show.
  const InstallPaths paths("/Users/x", "Foo Bar", "com.foo.bar");
  EXPECT_EQ(paths.user_applications(), "/Users/x/Applications");
  EXPECT_EQ(paths.user_bundle(), "/Users/x/Applications/Foo Bar.app");
  EXPECT_EQ(InstallPaths::system_applications(), "/Applications");
  EXPECT_EQ(paths.app_data(), "/Users/x/Library/Application Support/Foo Bar");
  EXPECT_EQ(paths.components(), "/Users/x/Library/Application Support/Foo Bar/com.foo.bar");
  EXPECT_EQ(paths.cache(), "/Users/x/Library/Application Support/Foo Bar/installer-cache");
  EXPECT_EQ(paths.log_file(), "/Users/x/Library/Logs/com.foo.bar.installer/Foo Bar Installer.log");
}

TEST(InstallPaths, WithoutAHomeTheDataFoldersFailAndTheApplicationsFolderIsTheSystems) {
  // An empty home must not turn into relative data paths: these fail, while the applications
  // folder still has a usable answer.
  const InstallPaths paths("", "Foo", "com.foo");
  EXPECT_EQ(paths.user_applications(), "/Applications");
  ASSERT_FALSE(paths.app_data().has_value());
  EXPECT_EQ(paths.app_data().error().message, "Could not find app data directory");
  EXPECT_FALSE(paths.components().has_value());
  EXPECT_FALSE(paths.cache().has_value());
}

TEST(InstallPaths, OfTheUserTakesHome) {
  // Must be in place before of_user runs, as that is when HOME is read.
  const testing::ScopedEnv home("HOME", "/Users/y");
  EXPECT_EQ(InstallPaths::of_user("Foo", "com.foo").cache(),
            "/Users/y/Library/Application Support/Foo/installer-cache");
}

}  // namespace
}  // namespace tavrin
