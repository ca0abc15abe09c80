// The commit of a whole installation: killed after any of its steps, the next run's settling
// leaves the whole earlier installation or the whole new one, and nothing else.
#include "install/install_commit.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "support/install_test_support.hpp"

namespace tavrin {
namespace {

using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::tree;
using testing::write_file;
using Files = std::map<std::string, std::string>;

// A user's installation (bundle, system folder copy, components, record) and an update of it.
class InstallCommitTest : public ::testing::Test {
 public:
  std::filesystem::path apps() const { return root / "home" / "Applications"; }
  std::filesystem::path system() const { return root / "system"; }
  std::filesystem::path data() const { return root / "data"; }
  std::filesystem::path components() const { return data() / "com.example.app"; }
  std::filesystem::path journal() const { return data() / kCommitJournalFile; }
  // Where the installation's commits put entries, as a run tells the settling.
  std::vector<CommitPlace> places() const {
    return {{system(), "Strela.app", true},
            {apps(), "Strela.app"},
            {components(), std::nullopt, false, data()},
            {data(), "componments.json"}};
  }

  void install_old() {
    write_file(apps() / "Strela.app" / "Contents" / "info.txt", "1.0");
    write_file(apps() / "Strela.app" / "Contents" / "only-in-1.txt", "old");
    write_file(system() / "Strela.app" / "Contents" / "info.txt", "a copy for every user");
    write_file(components() / "fonts" / "a.txt", "A1");
    write_file(components() / "node_modules.asar", "asar 1");
    write_file(data() / "componments.json", "record 1");
  }

  // The new version's entries staged beside their places, the system copy to go first and the
  // record last, as a run plans it.
  InstallCommit stage_update(const std::filesystem::path& record_file) {
    InstallCommit commit(journal());
    commit.remove(system() / "Strela.app");
    auto components_staging = StagingFolder::create(data(), "com.example.app").value();
    write_file(components_staging.path() / "0" / "fonts" / "a.txt", "A2");
    write_file(components_staging.path() / "1" / "themes" / "t.txt", "T");
    commit.replace({components_staging.path() / "0" / "fonts", components() / "fonts"},
                   components_staging.path());
    commit.replace({components_staging.path() / "1" / "themes", components() / "themes"},
                   components_staging.path());
    commit.own(std::move(components_staging));
    auto app_staging = StagingFolder::create(apps(), "Strela").value();
    const auto bundle = app_staging.path() / "unpacked" / "Strela.app";
    write_file(bundle / "Contents" / "info.txt", "2.0");
    commit.replace({bundle, apps() / "Strela.app"}, app_staging.path());
    commit.own(std::move(app_staging));
    auto record_staging = StagingFolder::create(data(), "com.example.app").value();
    write_file(record_staging.path() / "componments.json", "record 2");
    commit.record({record_staging.path() / "componments.json", record_file}, record_staging.path());
    commit.own(std::move(record_staging));
    return commit;
  }

  const Files& new_installation() const {
    static const Files files = {
        {"data", "<dir>"},
        {"data/com.example.app", "<dir>"},
        {"data/com.example.app/fonts", "<dir>"},
        {"data/com.example.app/fonts/a.txt", "A2"},
        {"data/com.example.app/node_modules.asar", "asar 1"},
        {"data/com.example.app/themes", "<dir>"},
        {"data/com.example.app/themes/t.txt", "T"},
        {"data/componments.json", "record 2"},
        {"home", "<dir>"},
        {"home/Applications", "<dir>"},
        {"home/Applications/Strela.app", "<dir>"},
        {"home/Applications/Strela.app/Contents", "<dir>"},
        {"home/Applications/Strela.app/Contents/info.txt", "2.0"},
        {"system", "<dir>"},
    };
    return files;
  }

  TempDir root;
  testing::LogCapture log;
};

// Runs the update's commit in a child process that is killed after its `stop_after`-th step;
// true when the child finished before reaching it.
bool commit_in_child(InstallCommitTest& test, int stop_after) {
  const pid_t child = ::fork();
  if (child == 0) {
    int steps = 0;
    CommitOptions options;
    options.after_step = [&](std::string_view) {
      if (++steps == stop_after) ::raise(SIGKILL);
    };
    auto commit = test.stage_update(test.data() / "componments.json");
    ::_exit(commit.run(options) ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFSIGNALED(status)) {
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    return false;
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return true;
}

TEST_F(InstallCommitTest, KilledAfterAnyStepTheNextRunHasAllOldOrAllNew) {
  int stop_after = 1;
  int old_outcomes = 0;
  int new_outcomes = 0;
  for (;; ++stop_after) {
    SCOPED_TRACE("killed after step " + std::to_string(stop_after));
    std::filesystem::remove_all(root.path());
    std::filesystem::create_directories(root.path());
    install_old();
    const Files old_installation = tree(root.path());
    const bool finished = commit_in_child(*this, stop_after);

    ASSERT_TRUE(settle_interrupted_commit(journal(), places()).has_value());
    const Files after = tree(root.path());
    if (after == old_installation) {
      ++old_outcomes;
      EXPECT_EQ(new_outcomes, 0) << "once committed, never old again";
    } else {
      EXPECT_EQ(after, new_installation());
      ++new_outcomes;
    }
    // Settling again changes nothing.
    ASSERT_TRUE(settle_interrupted_commit(journal(), places()).has_value());
    EXPECT_EQ(tree(root.path()), after);
    if (finished || stop_after > 40) break;
  }
  // The journal, 8 renames (the system copy aside, fonts aside and in, themes in, the bundle
  // aside and in, the record aside and in), 4 leftovers removed, the journal removed: 14 steps,
  // then a run that finishes.
  EXPECT_EQ(stop_after, 15) << "every step was tried";
  EXPECT_EQ(old_outcomes, 8) << "up to the record's placing the earlier installation comes back";
  EXPECT_EQ(new_outcomes, 7);
}

TEST_F(InstallCommitTest, AFailureBeforeTheCommitPointPutsEverythingBack) {
  install_old();
  // The record can't be placed: its folder is a file. Everything else went in before that.
  write_file(data() / "not-a-folder", "");
  const Files with_file = tree(root.path());
  auto commit = stage_update(data() / "not-a-folder" / "componments.json");
  const auto result = commit.run();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "Not a directory (os error 20)");
  EXPECT_EQ(tree(root.path()), with_file) << "all old, no staging folder, no journal";
  EXPECT_THAT(log.messages("tavrin"), ::testing::Contains("putting back the earlier installation"));
}

TEST_F(InstallCommitTest, AnUndoThatCannotFinishKeepsTheJournalForTheNextRun) {
  install_old();
  write_file(data() / "not-a-folder", "");
  const Files before = tree(root.path());
  const ScopedEnv path("PATH", (testing::kFixtures / "bin").string() + ":/usr/bin:/bin");
  const ScopedEnv decline("OSASCRIPT_DECLINE", "1");
  auto commit = stage_update(data() / "not-a-folder" / "componments.json");
  int moves = 0;
  CommitOptions options;
  // The system copy moves aside, but its way back needs the administrator, who declines.
  options.move_as_user = [&](const std::filesystem::path& from,
                             const std::filesystem::path& to) -> Result<void> {
    if (++moves > 1) return fail("Permission denied (os error 13)");
    return move_entry(from, to);
  };
  ASSERT_FALSE(commit.run(options).has_value());
  EXPECT_TRUE(std::filesystem::exists(journal()));
  EXPECT_FALSE(std::filesystem::exists(system() / "Strela.app"));
  EXPECT_EQ(tree(components()),
            (Files{{"fonts", "<dir>"}, {"fonts/a.txt", "A1"}, {"node_modules.asar", "asar 1"}}))
      << "what could go back went back";

  auto record_place = places();
  record_place.push_back({data() / "not-a-folder", "componments.json"});
  ASSERT_TRUE(settle_interrupted_commit(journal(), record_place).has_value());
  EXPECT_EQ(tree(root.path()), before);
}

TEST_F(InstallCommitTest, AJournalThatIsNotOneIsRemovedWithoutMovingAnything) {
  install_old();
  const std::string outside = (root / "home" / "Applications" / "Strela.app").string();
  const std::string cases[] = {
      "{not json",
      R"({"moves":[],"leftovers":[]})",
      // A planted journal that would move the user's bundle away from outside any staging folder.
      R"({"moves":[{"from":"","to":")" + outside + R"(","aside":")" + (root / "stolen").string() +
          R"(","admin":false},{"from":")" + (root / "x").string() + R"(","to":")" +
          (root / "y").string() + R"(","aside":"","admin":false}],"leftovers":[]})",
      std::string(5 * 1024 * 1024, ' '),
  };
  // Planted journals whose own paths are all staging ones, but that reach elsewhere: undone,
  // they would move the user's folder into a staging folder and delete it, have the
  // administrator move planted files into the system folder under another name, or delete a
  // folder outside the installation's places.
  const auto staging = data() / ".com.example.app.installing-Ab12Cd";
  write_file(staging / "rec", "record 2");
  const auto planted_aside = system() / ".Other.installing-Ab12Cd";
  write_file(planted_aside / "info.txt", "planted");
  const auto elsewhere = root / "home" / ".Documents.installing-Ab12Cd";
  write_file(elsewhere / "kept.txt", "mine");
  write_file(root / "home" / "Documents" / "letter.txt", "mine");
  const CommitMove record{staging / "rec", data() / "componments.json", {}, false};
  const CommitJournal planted[] = {
      {{{staging / "a", root / "home" / "Documents", {}, false}, record}, {{staging, false}}},
      {{{{}, system() / "Other.app", planted_aside, true}, record},
       {{planted_aside, true}, {staging, false}}},
      {{record}, {{elsewhere, false}, {staging, false}}},
  };
  std::vector<std::string> texts(std::begin(cases), std::end(cases));
  for (const auto& journal_of : planted) texts.push_back(journal_text(journal_of));
  for (const auto& text : texts) {
    SCOPED_TRACE(text.substr(0, 300));
    const Files before = tree(root.path());
    write_file(journal(), text);
    ASSERT_TRUE(settle_interrupted_commit(journal(), places()).has_value());
    EXPECT_EQ(tree(root.path()), before);
  }
}

TEST_F(InstallCommitTest, TheJournalKeepsEveryPathByteForByte) {
  const CommitJournal journal{
      {{"/a/.x.installing-1/new \xff%\n", "/to/\xc3\xa9 name", "/a/.x.installing-1/previous/0",
        false},
       {"", "/Applications/S.app", "/Applications/.S.installing-abc", true},
       {"/a/.x.installing-1/rec", "/data/componments.json", "", false}},
      {{"/a/.x.installing-1", false}, {"/Applications/.S.installing-abc", true}}};
  const auto parsed = parse_journal(journal_text(journal));
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
  ASSERT_EQ(parsed->moves.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(parsed->moves[i].from, journal.moves[i].from);
    EXPECT_EQ(parsed->moves[i].to, journal.moves[i].to);
    EXPECT_EQ(parsed->moves[i].aside, journal.moves[i].aside);
    EXPECT_EQ(parsed->moves[i].as_admin, journal.moves[i].as_admin);
  }
  ASSERT_EQ(parsed->leftovers.size(), 2u);
  EXPECT_EQ(parsed->leftovers[1].path, journal.leftovers[1].path);
  EXPECT_TRUE(parsed->leftovers[1].as_admin);
}

}  // namespace
}  // namespace tavrin
