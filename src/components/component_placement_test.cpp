#include "components/component_placement.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "support/install_test_support.hpp"

namespace tavrin {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using testing::LogCapture;
using testing::make_archive;
using testing::read_file;
using testing::TempDir;
using testing::tree;
using testing::write_file;

class ComponentPlacementTest : public ::testing::Test {
 protected:
  // A downloaded component whose archive (in the cache folder) holds the files.
  LocalComponent downloaded(const std::string& role, std::uint64_t size,
                            const std::map<std::string, std::string>& files) {
    const auto archive = dir / "cache" / (role + ".7z");
    write_file(archive, make_archive(files));
    return {role, "1.0.0", size, "digest", archive.string()};
  }

  std::filesystem::path components() const { return dir / "components"; }

  bool staging_left() const {
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      if (entry.path().filename().string().starts_with(".components.installing-")) return true;
    }
    return false;
  }

  // Records every step it is told of.
  UnpackSteps record_steps() {
    return [this](const UnpackStep& step) { steps.push_back(step); };
  }

  TempDir dir;
  const Extractor extractor = testing::kMacOsDir / "7z";
  LogCapture log;
  std::vector<UnpackStep> steps;
};

MATCHER_P3(IsStep, role, progress, total, "") {
  return arg.role == role &&
         (std::isnan(progress) ? std::isnan(arg.progress) : arg.progress == progress) &&
         arg.total_bytes == static_cast<std::uint64_t>(total);
}

TEST_F(ComponentPlacementTest, EachComponentIsAnnouncedWithItsShareAndReplacesItsOldCopy) {
  write_file(components() / "fonts" / "stale.txt", "from an older version");
  const auto fonts = downloaded("fonts", 30, {{"fonts/a.txt", "A"}});
  const auto themes = downloaded("themes", 10, {{"themes/t.txt", "T"}});

  ASSERT_TRUE(install_components({fonts, themes}, components(), extractor, record_steps()));

  EXPECT_THAT(steps, ElementsAre(IsStep("fonts", 0.0, 40), IsStep("themes", 67.5, 40)));
  EXPECT_EQ(
      tree(components()),
      (std::map<std::string, std::string>{
          {"fonts", "<dir>"}, {"fonts/a.txt", "A"}, {"themes", "<dir>"}, {"themes/t.txt", "T"}}));
  EXPECT_TRUE(tree(dir / "cache").empty()) << "unpacked archives are deleted";
  EXPECT_THAT(log.messages("tavrin"), Contains("Extracting file: " + *fonts.path + " to \"" +
                                               components().string() + "\""));
}

TEST_F(ComponentPlacementTest, OnlyTheNodeModulesRoleRenamesItsTemporaryAsarAndEachNeedsItsEntry) {
  using Files = std::map<std::string, std::string>;
  struct Case {
    std::string role;
    Files archive;
    Files expected;  // the component folder afterwards; the old one when the unpack fails
    std::string error;
  };
  const Files old_folder = {{"node_modules.asar", "old asar"}};
  const std::vector<Case> cases = {
      {"node_modules",
       {{"node_modules.asar_tmp", "new asar"}},
       {{"node_modules.asar", "new asar"}},
       ""},
      {"node_modules",
       {{"node_modules/m.js", "m"}},
       {{"node_modules", "<dir>"}, {"node_modules/m.js", "m"}, {"node_modules.asar", "old asar"}},
       ""},
      {"resources",
       {{"resources/r.txt", "r"}, {"node_modules.asar_tmp", "new asar"}},
       {{"node_modules.asar", "old asar"},
        {"node_modules.asar_tmp", "new asar"},
        {"resources", "<dir>"},
        {"resources/r.txt", "r"}},
       ""},
      {"node_modules",
       {{"other.txt", "o"}},
       old_folder,
       "the archive of node_modules holds neither node_modules.asar_tmp nor node_modules"},
      {"resources",
       {{"res/r.txt", "r"}},
       old_folder,
       "the archive of resources holds no resources"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.role + " " + c.archive.begin()->first);
    std::filesystem::remove_all(components());
    write_file(components() / "node_modules.asar", "old asar");
    const auto component = downloaded(c.role, 5, c.archive);
    const auto result = install_components({component}, components(), extractor, {});
    EXPECT_EQ(result.has_value(), c.error.empty());
    if (!result) {
      EXPECT_EQ(result.error().message, c.error);
    }
    EXPECT_EQ(tree(components()), c.expected);
    EXPECT_EQ(std::filesystem::exists(*component.path), !c.error.empty())
        << "an archive goes once it is installed, and only then";
  }
}

TEST_F(ComponentPlacementTest, NothingToUnpackOrNothingToWeigh) {
  ASSERT_TRUE(install_components({}, components(), extractor, record_steps()));
  EXPECT_TRUE(steps.empty());
  EXPECT_TRUE(log.lines().empty());

  const auto a = downloaded("a", 0, {{"a/x", "x"}});
  const auto b = downloaded("b", 0, {{"b/y", "y"}});
  ASSERT_TRUE(install_components({a, b}, components(), extractor, record_steps()));
  // Nothing to weigh: no share, which the page shows as no progress.
  const double none = std::nan("");
  EXPECT_THAT(steps, ElementsAre(IsStep("a", none, 0), IsStep("b", none, 0)));
}

TEST_F(ComponentPlacementTest, AnArchiveThatDoesNotUnpackChangesNothing) {
  write_file(components() / "good" / "x", "installed earlier");
  write_file(components() / "broken" / "b", "installed earlier");
  const auto before = tree(components());
  const auto good = downloaded("good", 1, {{"good/x", "new x"}});
  LocalComponent broken{"broken", "1.0.0", 1, "", (dir / "cache" / "broken.zip").string()};
  write_file(*broken.path, "this is no archive");
  const auto later = downloaded("later", 1, {{"later/y", "y"}});
  bool committed = false;

  const auto result = install_components({good, broken, later}, components(), extractor, {}, [&] {
    committed = true;
    return Result<void>{};
  });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "Unknown file format.");
  EXPECT_THAT(log.messages("tavrin"), Contains("Failed to extract file: " + *broken.path));
  EXPECT_FALSE(committed);
  EXPECT_EQ(tree(components()), before) << "nothing is placed before every archive unpacked";
  EXPECT_FALSE(staging_left()) << "no staging folder is left beside the component folder";
  for (const auto& archive : {*good.path, *broken.path, *later.path}) {
    EXPECT_TRUE(std::filesystem::exists(archive)) << archive;
  }
}

TEST_F(ComponentPlacementTest, AFailedCommitPutsTheEarlierCopiesBack) {
  write_file(components() / "good" / "x", "installed earlier");
  write_file(components() / "good" / "gone-in-new-version", "old");
  // A folder a killed run left behind is cleared.
  write_file(dir / ".components.installing-abc123" / "0" / "good" / "x", "stale");
  const auto before = tree(components());
  const auto good = downloaded("good", 1, {{"good/x", "new x"}});
  const auto added = downloaded("added", 1, {{"added/y", "y"}});

  const auto result = install_components({good, added}, components(), extractor, {}, [&] {
    // Everything is in place when the commit runs.
    EXPECT_EQ(read_file(components() / "good" / "x"), "new x");
    EXPECT_FALSE(std::filesystem::exists(components() / "good" / "gone-in-new-version"));
    EXPECT_TRUE(std::filesystem::exists(components() / "added" / "y"));
    return Result<void>(fail("No space left on device (os error 28)"));
  });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "No space left on device (os error 28)");
  EXPECT_EQ(tree(components()), before);
  EXPECT_FALSE(std::filesystem::exists(dir / ".components.installing-abc123"));

  ASSERT_TRUE(install_components({good, added}, components(), extractor, {}).has_value());
  EXPECT_EQ(tree(components()),
            (std::map<std::string, std::string>{
                {"added", "<dir>"}, {"added/y", "y"}, {"good", "<dir>"}, {"good/x", "new x"}}));
  EXPECT_FALSE(staging_left());
}

}  // namespace
}  // namespace tavrin
