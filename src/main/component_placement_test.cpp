/*
 * Runs install_components on real archives in a temporary folder and checks what it leaves behind:
 * the component tree, the cache folder, the events sent to a fake shell and the captured log
 * lines. The cases cover replacing an old copy, the asar rename, empty and zero-sized input, and
 * an archive that does not unpack.
 */
#include "main/component_placement.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "main/install_test_support.hpp"

namespace tavrin {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using testing::LogCapture;
using testing::make_archive;
using testing::read_file;
using testing::state_json;
using testing::TempDir;
using testing::tree;
using testing::write_file;

class ComponentPlacementTest : public ::testing::Test {
 protected:
  // A downloaded component whose archive (in the cache folder) holds the files.
  LocalComponent downloaded(const std::string& role, std::uint64_t size,
                            const std::map<std::string, std::string>& files) {
    // The role names the archive file, so two components of one test need different roles or the
    // second overwrites the first one's archive.
    const auto archive = dir / "cache" / (role + ".7z");
    write_file(archive, make_archive(files));
    // The size is whatever the test passes, not the archive's real length; the expected progress
    // values follow from it. The digest is a dummy, since the placement code does not read it.
    return {role, "1.0.0", size, "digest", archive.string()};
  }

  std::filesystem::path components() const { return dir / "components"; }

  TempDir dir;
  FakeShell shell{testing::kMacOsDir};
  LogCapture log;
};

TEST_F(ComponentPlacementTest, EachComponentIsAnnouncedWithItsShareAndReplacesItsOldCopy) {
  // Unpacking over the old folder would keep this file; the exact tree comparison below shows that
  // the folder was deleted first.
  write_file(components() / "fonts" / "stale.txt", "from an older version");
  const auto fonts = downloaded("fonts", 30, {{"fonts/a.txt", "A"}});
  const auto themes = downloaded("themes", 10, {{"themes/t.txt", "T"}});

  ASSERT_TRUE(install_components({fonts, themes}, components(), shell).has_value());

  // The total is 30 + 10 = 40. Nothing is done before fonts, and 30 of 40 bytes are done before
  // themes: 30 / 40 * 90 = 67.5.
  EXPECT_THAT(testing::payloads(shell, kInstallStateChanged),
              ElementsAre(state_json(InstallState::Installing, "fonts", 0.0, 40),
                          state_json(InstallState::Installing, "themes", 67.5, 40)));
  EXPECT_EQ(
      tree(components()),
      (std::map<std::string, std::string>{
          {"fonts", "<dir>"}, {"fonts/a.txt", "A"}, {"themes", "<dir>"}, {"themes/t.txt", "T"}}));
  EXPECT_TRUE(tree(dir / "cache").empty()) << "unpacked archives are deleted";
  EXPECT_THAT(log.messages("tavrin"), Contains("Extracting file: " + *fonts.path + " to \"" +
                                               components().string() + "\""));
}

TEST_F(ComponentPlacementTest, OnlyTheNodeModulesRoleRenamesItsTemporaryAsar) {
  struct Case {
    std::string role;
    std::map<std::string, std::string> expected;
  };
  // Both cases unpack the same archive over the same old asar, so the role alone decides whether
  // the temporary file replaces it or stays beside it.
  const std::vector<Case> cases = {
      {"node_modules", {{"node_modules.asar", "new asar"}}},
      {"resources", {{"node_modules.asar", "old asar"}, {"node_modules.asar_tmp", "new asar"}}},
  };
  for (const auto& c : cases) {
    // The cases share one component folder, so each starts by clearing what the one before left.
    std::filesystem::remove_all(components());
    write_file(components() / "node_modules.asar", "old asar");
    const auto component = downloaded(c.role, 5, {{"node_modules.asar_tmp", "new asar"}});
    ASSERT_TRUE(install_components({component}, components(), shell).has_value()) << c.role;
    EXPECT_EQ(tree(components()), c.expected) << c.role;
  }
}

TEST_F(ComponentPlacementTest, NothingToUnpackOrNothingToWeigh) {
  ASSERT_TRUE(install_components({}, components(), shell).has_value());
  // Has to be checked before the second half, which sends events to the same shell.
  EXPECT_TRUE(shell.events().empty());
  EXPECT_TRUE(log.lines().empty());

  // With a total of 0 the progress is 0 / 0, not a number, which the event carries as null; the
  // components are still placed.
  const auto a = downloaded("a", 0, {{"a/x", "x"}});
  const auto b = downloaded("b", 0, {{"b/y", "y"}});
  ASSERT_TRUE(install_components({a, b}, components(), shell).has_value());
  EXPECT_THAT(testing::payloads(shell, kInstallStateChanged),
              ElementsAre(R"({"state":"Installing","role":"a","progress":null,"total_bytes":0})",
                          R"({"state":"Installing","role":"b","progress":null,"total_bytes":0})"));
}

TEST_F(ComponentPlacementTest, AnArchiveThatDoesNotUnpackStopsThePlacementAndStays) {
  const auto good = downloaded("good", 1, {{"good/x", "x"}});
  // Built by hand because downloaded() would write a valid archive.
  LocalComponent broken{"broken", "1.0.0", 1, "", (dir / "cache" / "broken.zip").string()};
  write_file(*broken.path, "this is no archive");
  const auto later = downloaded("later", 1, {{"later/y", "y"}});

  const auto result = install_components({good, broken, later}, components(), shell);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "Unknown file format.");
  EXPECT_THAT(log.messages("tavrin"), Contains("Failed to extract file: " + *broken.path));
  // An archive is deleted only after it unpacked, so the broken one is still there unchanged.
  EXPECT_EQ(read_file(*broken.path), "this is no archive");
  // The loop ended at the broken component, so this archive was never opened.
  EXPECT_TRUE(std::filesystem::exists(*later.path));
  EXPECT_TRUE(std::filesystem::exists(components() / "good" / "x")) << "nothing is rolled back";
  EXPECT_FALSE(std::filesystem::exists(components() / "later"));
}

}  // namespace
}  // namespace tavrin
