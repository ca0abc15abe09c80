/*
 * Runs stage_components on real archives inside a temporary folder and checks what it stages,
 * announces, logs and refuses. The fixture writes each archive below a cache folder and hands back
 * the component that points at it; the staged entries are then flattened into a map that compares
 * directly with the expected files. Tests that start from an installed state take the component
 * folder's tree beforehand and compare it afterwards, because staging must leave that folder as it
 * was. Recorded steps and log lines pile up in the fixture for the length of one test.
 */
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
    // The file name comes from the role alone, so a second call with the same role in one test
    // replaces the earlier archive; the table tests rely on this from case to case.
    const auto archive = dir / "cache" / (role + ".7z");
    write_file(archive, make_archive(files));
    return {role, "1.0.0", size, "digest", archive.string()};
  }

  std::filesystem::path components() const { return dir / "components"; }

  // Looks at the direct children of the temporary folder and compares just the name's beginning,
  // so whatever follows the hyphen doesn't matter. A staging folder made elsewhere, as beside a
  // link's target, isn't seen here.
  bool staging_left() const {
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      if (entry.path().filename().string().starts_with(".components.installing-")) return true;
    }
    return false;
  }

  // What the staged entries would put in the component folder, as testing::tree shows a folder;
  // each entry must be bound for the component folder's real location.
  static std::map<std::string, std::string> staged_tree(const StagedComponents& staged,
                                                        const std::filesystem::path& real_dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : staged.entries) {
      // A non-fatal check, since GoogleTest's ASSERT macros can't be used in a function that
      // returns a value.
      EXPECT_EQ(entry.destination.parent_path(), real_dir);
      const std::string name = entry.destination.filename().string();
      if (!std::filesystem::is_directory(entry.staged)) {
        files[name] = read_file(entry.staged);
        continue;
      }
      // A folder gets a line of its own before its content, so an empty one still shows: "fonts"
      // holding a.txt becomes {"fonts", "<dir>"} and {"fonts/a.txt", "A"}.
      files[name] = "<dir>";
      for (const auto& [path, content] : tree(entry.staged)) files[name + "/" + path] = content;
    }
    return files;
  }

  // Records every step it is told of.
  UnpackSteps record_steps() {
    // The function holds a pointer to the fixture and appends to `steps` without clearing it, so a
    // test that stages twice sees the steps of both calls in order.
    return [this](const UnpackStep& step) { steps.push_back(step); };
  }

  // Outlives anything staged in a test body, because the body's locals are destroyed before the
  // fixture's members; a staging folder is thus removed while its parent still exists.
  TempDir dir;
  const Extractor extractor = testing::kMacOsDir / "7z";
  LogCapture log;
  std::vector<UnpackStep> steps;
};

// A share that is not a number needs its own branch, because NaN compares unequal even to itself.
// The total is cast since the tests pass plain int literals.
MATCHER_P3(IsStep, role, progress, total, "") {
  return arg.role == role &&
         (std::isnan(progress) ? std::isnan(arg.progress) : arg.progress == progress) &&
         arg.total_bytes == static_cast<std::uint64_t>(total);
}

TEST_F(ComponentPlacementTest, EachComponentIsAnnouncedWithItsShareAndStagedBesideTheFolder) {
  // The folder already has a "fonts" entry, the same name one archive brings, so a staging that
  // merged or replaced in place would show in the later comparison.
  write_file(components() / "fonts" / "stale.txt", "from an older version");
  const auto before = tree(components());
  const auto fonts = downloaded("fonts", 30, {{"fonts/a.txt", "A"}});
  const auto themes = downloaded("themes", 10, {{"themes/t.txt", "T"}});

  auto staged = stage_components({fonts, themes}, components(), extractor, record_steps());
  ASSERT_TRUE(staged.has_value()) << staged.error().message;
  // Two layers are checked: the Result says that staging didn't fail, the optional inside it that
  // there was something to stage.
  ASSERT_TRUE(staged->has_value());

  // The share counts what was unpacked before the step: 0 of 40 bytes for fonts, then 30 of 40 for
  // themes, and 30 / 40 * 90 = 67.5.
  EXPECT_THAT(steps, ElementsAre(IsStep("fonts", 0.0, 40), IsStep("themes", 67.5, 40)));
  EXPECT_EQ(
      staged_tree(**staged, components()),
      (std::map<std::string, std::string>{
          {"fonts", "<dir>"}, {"fonts/a.txt", "A"}, {"themes", "<dir>"}, {"themes/t.txt", "T"}}));
  EXPECT_EQ(tree(components()), before) << "staging changes nothing in place";
  EXPECT_EQ((*staged)->folder.path().parent_path(), dir.path());
  EXPECT_TRUE(staging_left());
  // The logged target is the component folder, although the files go to the staging folder at this
  // point.
  EXPECT_THAT(log.messages("tavrin"), Contains("Extracting file: " + *fonts.path + " to \"" +
                                               components().string() + "\""));
  // Emptying the optional destroys the StagedComponents and with it the StagingFolder, whose end
  // must take the folder on disk along.
  staged->reset();
  EXPECT_FALSE(staging_left()) << "an unused staging folder goes with its owner";
}

TEST_F(ComponentPlacementTest, OnlyTheNodeModulesRoleRenamesItsTemporaryAsarAndEachNeedsItsEntry) {
  using Files = std::map<std::string, std::string>;
  struct Case {
    std::string role;
    Files archive;
    Files expected;  // what is staged for the component folder; nothing when the unpack fails
    std::string error;
  };
  // An empty `error` marks a case that must succeed. The third case has the temporary asar in the
  // archive of another role, where it must keep its name.
  const std::vector<Case> cases = {
      {"node_modules",
       {{"node_modules.asar_tmp", "new asar"}},
       {{"node_modules.asar", "new asar"}},
       ""},
      {"node_modules",
       {{"node_modules/m.js", "m"}},
       {{"node_modules", "<dir>"}, {"node_modules/m.js", "m"}},
       ""},
      {"resources",
       {{"resources/r.txt", "r"}, {"node_modules.asar_tmp", "new asar"}},
       {{"node_modules.asar_tmp", "new asar"}, {"resources", "<dir>"}, {"resources/r.txt", "r"}},
       ""},
      {"node_modules",
       {{"other.txt", "o"}},
       {},
       "the archive of node_modules holds neither node_modules.asar_tmp nor node_modules"},
      {"resources", {{"res/r.txt", "r"}}, {}, "the archive of resources holds no resources"},
  };
  for (const auto& c : cases) {
    // The map is sorted, so the trace shows the alphabetically first file: "resources
    // node_modules.asar_tmp" for the third case. An archive without files would make this
    // dereference invalid.
    SCOPED_TRACE(c.role + " " + c.archive.begin()->first);
    // Each case starts from a component folder that holds just the old asar, so the check after
    // staging can compare with one fixed tree.
    std::filesystem::remove_all(components());
    write_file(components() / "node_modules.asar", "old asar");
    // Kept in a named variable because ComponentList stores references; a temporary component
    // can't be put in the list.
    const auto component = downloaded(c.role, 5, c.archive);
    const auto result = stage_components({component}, components(), extractor, {});
    EXPECT_EQ(result.has_value(), c.error.empty());
    if (!result) {
      EXPECT_EQ(result.error().message, c.error);
    } else {
      EXPECT_EQ(staged_tree(**result, components()), c.expected);
    }
    // Holds for the successful cases too: a staged "node_modules.asar" must not yet have replaced
    // the old one.
    EXPECT_EQ(tree(components()), (Files{{"node_modules.asar", "old asar"}}));
    EXPECT_TRUE(std::filesystem::exists(*component.path)) << "the archive stays until committed";
  }
}

TEST_F(ComponentPlacementTest, NothingToUnpackOrNothingToWeigh) {
  // An empty list is a success with an empty optional, not an error, and it leaves neither a step
  // nor a log line.
  const auto nothing = stage_components({}, components(), extractor, record_steps());
  ASSERT_TRUE(nothing.has_value());
  EXPECT_FALSE(nothing->has_value());
  EXPECT_TRUE(steps.empty());
  EXPECT_TRUE(log.lines().empty());

  // The sizes are the ones given in the component, not the archive's real weight, so both archives
  // have content to unpack while the list's total is 0.
  const auto a = downloaded("a", 0, {{"a/x", "x"}});
  const auto b = downloaded("b", 0, {{"b/y", "y"}});
  // `steps` is still empty here, as the empty list announced nothing, so the check below sees
  // these two components alone.
  ASSERT_TRUE(stage_components({a, b}, components(), extractor, record_steps()));
  // Nothing to weigh: no share, which the page shows as no progress.
  const double none = std::nan("");
  EXPECT_THAT(steps, ElementsAre(IsStep("a", none, 0), IsStep("b", none, 0)));
}

TEST_F(ComponentPlacementTest, AnArchiveThatDoesNotUnpackChangesNothing) {
  write_file(components() / "good" / "x", "installed earlier");
  write_file(components() / "broken" / "b", "installed earlier");
  const auto before = tree(components());
  const auto good = downloaded("good", 1, {{"good/x", "new x"}});
  // Built by hand rather than with downloaded(), which would write a valid archive.
  LocalComponent broken{"broken", "1.0.0", 1, "", (dir / "cache" / "broken.zip").string()};
  write_file(*broken.path, "this is no archive");
  const auto later = downloaded("later", 1, {{"later/y", "y"}});

  // The broken archive stands in the middle, so the failure comes when an earlier archive has
  // already been unpacked and a later one is still waiting.
  const auto result = stage_components({good, broken, later}, components(), extractor, {});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "Unknown file format.");
  EXPECT_THAT(log.messages("tavrin"), Contains("Failed to extract file: " + *broken.path));
  EXPECT_EQ(tree(components()), before) << "nothing is placed before every archive unpacked";
  EXPECT_FALSE(staging_left()) << "no staging folder is left beside the component folder";
  for (const auto& archive : {*good.path, *broken.path, *later.path}) {
    EXPECT_TRUE(std::filesystem::exists(archive)) << archive;
  }
}

TEST_F(ComponentPlacementTest, ArchivesThatWouldPlaceTheSameEntryAreRefused) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> second;  // the archive of "themes"
    std::string error;
  };
  // The message names the archives in list order and spells the entry as the later archive does.
  // In the second case a file "SHARED" meets a folder "shared": the name alone decides, not the
  // kind of entry.
  const Case cases[] = {
      {"same name",
       {{"themes/t", "T"}, {"shared/x", "2"}},
       R"(the archives of fonts and themes both hold "shared")"},
      {"a case-insensitive volume's same name",
       {{"themes/t", "T"}, {"SHARED", "file"}},
       R"(the archives of fonts and themes both hold "SHARED")"},
      {"the other's own entry",
       {{"themes/t", "T"}, {"fonts/f", "mine"}},
       R"(the archives of fonts and themes both hold "fonts")"},
  };
  write_file(components() / "shared" / "x", "installed earlier");
  const auto before = tree(components());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto fonts = downloaded("fonts", 1, {{"fonts/f", "F"}, {"shared/x", "1"}});
    const auto themes = downloaded("themes", 1, c.second);
    const auto result = stage_components({fonts, themes}, components(), extractor, {});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, c.error);
    EXPECT_EQ(tree(components()), before);
    EXPECT_FALSE(staging_left());
  }
}

TEST_F(ComponentPlacementTest, AFolderThatIsALinkIsStagedBesideItsTarget) {
  // Declared before `staged` and so destroyed after it: the staging folder inside goes first.
  const TempDir elsewhere;
  std::filesystem::create_directories(elsewhere / "volume" / "components");
  std::filesystem::create_directory_symlink(elsewhere / "volume" / "components", components());
  const auto fonts = downloaded("fonts", 1, {{"fonts/a.txt", "A"}});
  auto staged = stage_components({fonts}, components(), extractor, {});
  ASSERT_TRUE(staged.has_value()) << staged.error().message;
  // Resolved as well, because the temporary folder's own path may run through a link, and the
  // staged destinations are compared with real paths.
  const auto real_dir = std::filesystem::canonical(elsewhere / "volume" / "components");
  EXPECT_EQ((*staged)->folder.path().parent_path(), real_dir.parent_path());
  EXPECT_EQ(staged_tree(**staged, real_dir),
            (std::map<std::string, std::string>{{"fonts", "<dir>"}, {"fonts/a.txt", "A"}}));
}

}  // namespace
}  // namespace tavrin
