/*
 * Checks where each component's download is put, what the downloads add up to, and how the
 * subfolders are made before a run and cleared after it. The plan is a list with one folder per
 * component, in the order of the components. In these cases a component leaves the cache folder
 * only when its file name would meet another name there. web() and local() build the components,
 * and the folders are compared as full paths below a TempDir.
 */
#include "components/download_plan.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "support/turkish_locale.hpp"

namespace tavrin {
namespace {

using testing::TempDir;
using testing::write_file;

// The size matters only to the tests that check a total; those that look at folders leave it 0.
Component web(const std::string& role, const std::string& url, std::uint64_t size = 0) {
  return {role, "1.0.0", url, "", size};
}

// The path ends in ".zip", yet the name such a component takes up in the cache folder is its bare
// role: local("installer") clashes below with a download named "installer".
Component local(const std::string& role) {
  return {role, "1.0.0", "/feed/" + role + ".zip", "", 0};
}

TEST(DownloadPlanTest, TotalSizeCountsEveryComponentTheArchiveIncluded) {
  Config config;
  config.componments = {web("a", "http://h/a.zip", 10), web("b", "http://h/b.zip", 20),
                        web("installer", "http://h/app.zip", 100)};
  // 10 + 20 + 100 = 130, so the role "installer" gets no exception.
  EXPECT_EQ(calc_totol_download_size(config), 130u);
  EXPECT_EQ(calc_totol_download_size(Config{}), 0u);
}

TEST(DownloadPlanTest, EntriesThatWouldShareAFileGetFoldersOfTheirOwn) {
  TempDir cache;
  // Has to exist before the plan is made: it is what keeps the role "taken" from becoming a folder
  // name and gives "taken-2".
  write_file(cache / "taken", "a file left by an earlier run");
  struct Case {
    std::string name;
    std::vector<Component> components;
    std::vector<std::string> dirs;  // relative to the cache folder, "" for the folder itself
  };
  // The first component to claim a name keeps the cache folder, and a later one moves to a folder
  // named after its role. The query is no part of the name, so "pkg.zip?x=1" meets "pkg.zip". When
  // the role's name is used up as well, a number is added: the second "r" goes to "r", the third
  // to "r-2".
  const std::vector<Case> cases = {
      {"distinct names stay in the cache folder",
       {web("a", "http://h/x/a.zip"), web("b", "http://h/x/b.zip"), local("c")},
       {"", "", ""}},
      {"the same last segment from two folders",
       {web("a", "http://h/one/pkg.zip"), web("b", "http://h/two/pkg.zip?x=1")},
       {"", "b"}},
      {"names differing only in letter case",
       {web("a", "http://h/Pkg.ZIP"), web("b", "http://h/other/pkg.zip")},
       {"", "b"}},
      {"a download named like a local copy's role",
       {local("installer"), web("b", "http://h/installer")},
       {"", "b"}},
      {"a role folder whose name is a file of the run",
       {web("a", "http://h/b"), web("b", "http://h/x/b")},
       {"", "b-2"}},
      {"a role folder whose name is a file already in the cache",
       {web("a", "http://h/1/p.zip"), web("taken", "http://h/2/p.zip")},
       {"", "taken-2"}},
      {"the same role and name twice more",
       {web("a", "http://h/1/p.zip"), web("r", "http://h/2/p.zip"), web("r", "http://h/3/p.zip")},
       {"", "r", "r-2"}},
  };
  for (const auto& c : cases) {
    const auto dirs = plan_download_dirs(c.components, cache.path());
    // Stops the test on a mismatch, because the loop below indexes c.dirs by the size of dirs.
    ASSERT_EQ(dirs.size(), c.dirs.size()) << c.name;
    for (std::size_t i = 0; i < dirs.size(); ++i) {
      // The empty name is handled apart because joining it to a path adds a trailing separator,
      // and the result would not equal cache.path().
      EXPECT_EQ(dirs[i], c.dirs[i].empty() ? cache.path() : cache / c.dirs[i]) << c.name;
    }
  }
}

TEST(DownloadPlanTest, NamesFoldTheSameUnderATurkishLocale) {
  // There std::tolower keeps 'I', and "FILE.ZIP" would not meet "file.zip" in one macOS folder.
  const auto turkish = testing::TurkishLocale::enter();
  if (!turkish) GTEST_SKIP() << "the tr_TR locale can't be compiled on this machine";
  TempDir cache;
  const auto dirs =
      plan_download_dirs({web("a", "http://h/1/FILE.ZIP"), web("b", "http://h/2/file.zip"),
                          local("INSTALLER"), web("c", "http://h/3/installer")},
                         cache.path());
  // "file.zip" meets "FILE.ZIP" and moves to "b"; "installer" meets the local copy's role
  // "INSTALLER" and moves to "c".
  EXPECT_EQ(dirs, (std::vector<std::filesystem::path>{cache.path(), cache / "b", cache.path(),
                                                      cache / "c"}));
}

TEST(DownloadPlanTest, PreparingMakesTheSubfoldersAndOnlyEmptyOnesAreRemovedAfter) {
  TempDir cache;
  Config config;
  config.componments = {web("a", "http://h/1/p.zip", 5), web("b", "http://h/2/p.zip", 7),
                        web("c", "http://h/3/p.zip", 11)};
  const auto plan = prepare_downloads(config, cache.path());
  ASSERT_TRUE(plan.has_value()) << plan.error().message;
  EXPECT_EQ(plan->dirs,
            (std::vector<std::filesystem::path>{cache.path(), cache / "b", cache / "c"}));
  // 5 + 7 + 11 = 23.
  EXPECT_EQ(plan->total_bytes, 23u);
  EXPECT_TRUE(std::filesystem::is_directory(cache / "b"));
  EXPECT_TRUE(std::filesystem::is_directory(cache / "c"));

  // Only "c" gets a file, so the cleanup meets one empty subfolder and one in use.
  write_file(cache / "c" / "p.zip", "still needed");
  remove_empty_download_dirs(*plan);
  EXPECT_FALSE(std::filesystem::exists(cache / "b"));
  EXPECT_TRUE(std::filesystem::exists(cache / "c" / "p.zip"));
}

}  // namespace
}  // namespace tavrin
