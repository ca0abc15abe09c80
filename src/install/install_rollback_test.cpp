// An update that fails while unpacking leaves every earlier copy exactly as it was; one that
// succeeds leaves nothing of the earlier version behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <optional>

#include "install/install_run.hpp"
#include "support/install_test_support.hpp"

namespace tavrin {
namespace {

using testing::InstallFixture;
using testing::make_archive;
using testing::read_file;
using testing::ScopedEnv;
using testing::tree;
using testing::write_file;
using Files = std::map<std::string, std::string>;

// These 65,536 bytes go only into the version 2 archives, so a first installation from version 1
// never carries them.
const std::string kBig(64 * 1024, '\0');  // more than the faulty extractor may write

// Each test publishes a release, installs it, then publishes and installs the next one over it.
// Publishing has to come first, because the run reads its feed and archives from the test site.
class InstallRollbackTest : public InstallFixture {
 protected:
  // Publishes a release of the application archive and the fonts component.
  void publish(const std::string& version, const std::string& app_archive,
               const std::string& fonts_version, const std::string& fonts_archive) {
    site.put("/files/app.7z", app_archive);
    site.put("/files/fonts.7z", fonts_archive);
    // Digests and sizes are computed from the very strings being published, so even an archive a
    // test has cut short agrees with its feed entry. The failure then comes from unpacking and not
    // from the download check.
    site.put(feed_path(),
             testing::feed_yaml(version,
                                FileEntry{site.url("/files/app.7z"),
                                          testing::sha512_base64(app_archive), app_archive.size()},
                                {{"fonts", fonts_version, site.url("/files/fonts.7z"),
                                  testing::md5_hex(fonts_archive), fonts_archive.size()}}));
  }

  Result<void> install(const std::filesystem::path& extractor_dir = testing::kMacOsDir) {
    // run_install asks its output for the extractor, so choosing the directory here decides which
    // 7z unpacks. A new output per call keeps one run's recording apart from the next.
    const auto run_output = std::make_shared<testing::RecordingOutput>(extractor_dir / "7z");
    auto result = run_install(app(site.url("/backup/latest-mac.yml")), run_output, run_options());
    // Settling comes before the return, so callers look at files and logs only once it is done.
    settle();
    return result;
  }

  // only-in-1.txt has no counterpart in app_v2. If an update merged into the old bundle instead of
  // replacing it, this file would survive and show up in the tree.
  const std::string app_v1 = make_archive(
      {{"Strela.app/Contents/info.txt", "1.0"}, {"Strela.app/Contents/only-in-1.txt", "old"}});
  const std::string app_v2 = make_archive(
      {{"Strela.app/Contents/info.txt", "2.0"}, {"Strela.app/Contents/big.bin", kBig}});
  const std::string fonts_v1 = make_archive({{"fonts/a.txt", "A1"}});
  // a.txt is in both versions with different text, so reading that one file tells which version is
  // in place.
  const std::string fonts_v2 = make_archive({{"fonts/a.txt", "A2"}, {"fonts/big.bin", kBig}});
};

struct UnpackFault {
  std::string name;
  std::string target;  // the archive that fails: "app" or "fonts"
  std::string mode;    // "truncated", "disk-full" or "signal"
  // Compared for equality, so it is the literal message, unlike the pattern in AppStepFault.
  std::string error;
};

// GoogleTest finds this overload through the argument's namespace and prints the row's name in its
// messages instead of a dump of the struct.
void PrintTo(const UnpackFault& fault, std::ostream* os) { *os << fault.name; }

class UnpackFaultTest : public InstallRollbackTest,
                        public ::testing::WithParamInterface<UnpackFault> {};

TEST_P(UnpackFaultTest, LeavesTheEarlierInstallationByteForByte) {
  const UnpackFault& fault = GetParam();
  publish("1.0.0", app_v1, "1.0.0", fonts_v1);
  ASSERT_TRUE(install());
  // A successful commit removes the system-wide copy, so a failed one has to be shown to leave it.
  // Its text differs from "1.0", which keeps the two copies distinguishable in the snapshot.
  write_file(system_apps / "Strela.app" / "Contents" / "info.txt", "a copy for every user");
  const testing::InstallSnapshot before = snapshot();
  // Guards the comparison further down: two snapshots that both missed the installation would be
  // equal as well.
  ASSERT_EQ(before.user_apps.at("Strela.app/Contents/info.txt"), "1.0");

  // The update: only the faulty archive is new, so whatever else it installs is what was there.
  std::string app_archive = fault.target == "app" ? app_v2 : app_v1;
  std::string fonts_archive = fault.target == "fonts" ? fonts_v2 : fonts_v1;
  // A reference, so that cutting the string below changes the archive that is then published. For
  // the target "app" it is app_v2 that gets cut, while fonts_v1 stays whole.
  std::string& faulty = fault.target == "app" ? app_archive : fonts_archive;
  // The cut has to come before publish(), which computes the digest and size. In the other two
  // modes the archive stays whole and the extractor brings about the failure.
  if (fault.mode == "truncated") faulty.resize(faulty.size() / 2);
  publish("2.0.0", app_archive, fault.target == "fonts" ? "2.0.0" : "1.0.0", fonts_archive);
  // Both variables are set after the first installation, which must succeed, and stay set until
  // the test ends, so they cover the whole faulty run.
  const ScopedEnv match("FAULTY_7Z_MATCH", "/" + fault.target + ".7z");
  const ScopedEnv mode("FAULTY_7Z_MODE", fault.mode);

  const auto result = install(testing::kFixtures / "faulty-7z");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, fault.error);
  EXPECT_EQ(snapshot(), before);
  EXPECT_FALSE(staging_left());
  // Downloaded archives are deleted only after the commit has succeeded, and a failed unpacking
  // returns well before that.
  EXPECT_TRUE(std::filesystem::exists(cache_dir() / (fault.target + ".7z")))
      << "the archive stays for the next run";
  // The application's extraction errors are logged under "tavrin" and a component's under
  // "tavrin::util", so the target decides where to look.
  if (fault.mode == "disk-full") {
    // The extractor's own reason reaches the log.
    EXPECT_THAT(log.messages(fault.target == "app" ? "tavrin" : "tavrin::util"),
                ::testing::Contains(::testing::MatchesRegex("7z errors: .*File too large.*")));
  }
}

// Every mode is tried on both archives. An extractor that exits by itself reports code 2, while
// one ended by a signal has no exit code, hence None.
const UnpackFault kFaults[] = {
    {"AppTruncated", "app", "truncated", "exec 7z error, error code Some(2)"},
    {"AppDiskFull", "app", "disk-full", "exec 7z error, error code Some(2)"},
    {"AppKilled", "app", "signal", "exec 7z error, error code None"},
    {"ComponentTruncated", "fonts", "truncated", "exec 7z error, error code Some(2)"},
    {"ComponentDiskFull", "fonts", "disk-full", "exec 7z error, error code Some(2)"},
    {"ComponentKilled", "fonts", "signal", "exec 7z error, error code None"},
};

// The row's name becomes the last part of the test's name, as in
// Rows/UnpackFaultTest.LeavesTheEarlierInstallationByteForByte/AppTruncated. Names must therefore
// be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, UnpackFaultTest, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return info.param.name; });

TEST_F(InstallRollbackTest, AnUpdateLeavesNothingOfTheEarlierVersion) {
  publish("1.0.0", app_v1, "1.0.0", fonts_v1);
  ASSERT_TRUE(install());
  write_file(system_apps / "Strela.app" / "Contents" / "info.txt", "a copy for every user");
  // No archive contains this file, so it disappears only if the whole fonts folder is replaced and
  // not just the files the new archive brings.
  write_file(component_dir() / "fonts" / "stale.txt", "from 1.0");

  publish("2.0.0",
          make_archive({{"Strela.app/Contents/info.txt", "2.0"},
                        {"extra/readme.txt", "not part of the bundle"}}),
          "2.0.0", fonts_v2);
  ASSERT_TRUE(install());
  // The whole tree is compared, so a leftover only-in-1.txt or a stray "extra" folder would fail
  // here too.
  EXPECT_EQ(tree(home / "Applications"), (Files{{"Strela.app", "<dir>"},
                                                {"Strela.app/Contents", "<dir>"},
                                                {"Strela.app/Contents/info.txt", "2.0"}}));
  EXPECT_TRUE(tree(system_apps.path()).empty());
  EXPECT_EQ(tree(component_dir()),
            (Files{{"fonts", "<dir>"}, {"fonts/a.txt", "A2"}, {"fonts/big.bin", kBig}}));
  EXPECT_THAT(read_file(app_data() / "componments.json"),
              ::testing::HasSubstr(R"("version":"2.0.0")"));
  EXPECT_THAT(log.messages("tavrin"), ::testing::Contains("archive entry \"extra\" is not placed"));
  EXPECT_FALSE(staging_left());
}

TEST_F(InstallRollbackTest, AnArchiveWithoutTheBundleInstallsNothing) {
  publish("1.0.0", app_v1, "1.0.0", fonts_v1);
  ASSERT_TRUE(install());
  const testing::InstallSnapshot before = snapshot();
  // The archive is intact and unpacks; only the expected bundle is missing. The fonts stay at
  // 1.0.0 here, while the NoBundle row below does the same with a component that changes.
  publish("2.0.0", make_archive({{"Other.app/Contents/info.txt", "2.0"}}), "1.0.0", fonts_v1);
  const auto result = install();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "the application archive holds no Strela.app");
  EXPECT_EQ(snapshot(), before);
  EXPECT_FALSE(staging_left());
}

// The name does more than label the row: the test body picks its setup by it. A row whose name
// matches no branch would run without any fault.
struct AppStepFault {
  std::string name;
  // A regular expression that has to match the whole message, so literal dots and parentheses are
  // escaped.
  std::string error;
};

void PrintTo(const AppStepFault& fault, std::ostream* os) { *os << fault.name; }

class AppStepFaultTest : public InstallRollbackTest,
                         public ::testing::WithParamInterface<AppStepFault> {};

// The components of the update are staged and fine; the application's step fails after them.
TEST_P(AppStepFaultTest, LeavesEverythingOldAfterComponentsThatChanged) {
  const AppStepFault& fault = GetParam();
  publish("1.0.0", app_v1, "1.0.0", fonts_v1);
  ASSERT_TRUE(install());
  write_file(system_apps / "Strela.app" / "Contents" / "info.txt", "a copy for every user");
  const testing::InstallSnapshot before = snapshot();

  std::string app_archive = app_v2;
  // Optional, so that a variable is set only in the branch that needs it and still outlives that
  // branch to cover the run below.
  std::optional<ScopedEnv> match, mode, decline;
  auto options = run_options();
  if (fault.name == "NoBundle") {
    app_archive = make_archive({{"Other.app/Contents/info.txt", "2.0"}});
  } else if (fault.name == "LinkOut") {
    // The bundled extractor itself refuses links with "..": this one leaves one.
    match.emplace("FAULTY_7Z_MATCH", "/app.7z");
    mode.emplace("FAULTY_7Z_MODE", "link-out");
  } else if (fault.name == "DiskFull") {
    match.emplace("FAULTY_7Z_MATCH", "/app.7z");
    mode.emplace("FAULTY_7Z_MODE", "disk-full");
  } else if (fault.name == "PromptRefused") {
    // The direct move fails first, which drives the commit to the administrator prompt, and the
    // variable set below makes that prompt be declined. The error expected is therefore the
    // prompt's, not this one.
    options.move_old = [](const std::filesystem::path&,
                          const std::filesystem::path&) -> Result<void> {
      return fail("Operation not permitted (os error 1)");
    };
    decline.emplace("OSASCRIPT_DECLINE", "1");
  }
  publish("2.0.0", app_archive, "2.0.0", fonts_v2);
  // Every row uses this extractor, including NoBundle and PromptRefused, which set none of its
  // variables. It has to unpack normally then, or those rows would end with a different error.
  const auto run_output =
      std::make_shared<testing::RecordingOutput>(testing::kFixtures / "faulty-7z" / "7z");
  const auto result = run_install(app(site.url("/backup/latest-mac.yml")), run_output, options);
  settle();
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error().message, ::testing::MatchesRegex(fault.error));
  EXPECT_EQ(snapshot(), before) << "bundle, system copy, components and record all old";
  EXPECT_FALSE(staging_left());
}

// The match covers the full text, so the newline ending the PromptRefused message belongs in its
// pattern.
const AppStepFault kAppStepFaults[] = {
    {"NoBundle", "the application archive holds no Strela\\.app"},
    {"LinkOut", "the archive holds a link that points outside it: .*"},
    {"DiskFull", "exec 7z error, error code Some\\(2\\)"},
    {"PromptRefused", "0:93: execution error: User canceled\\. \\(-128\\)\n"},
};

INSTANTIATE_TEST_SUITE_P(Rows, AppStepFaultTest, ::testing::ValuesIn(kAppStepFaults),
                         [](const auto& info) { return info.param.name; });

// Not derived from std::exception, so a handler for that type along the way can't swallow it.
struct StoppedHere {};

// An update stopped after each step of its commit in turn (the step throws: nothing more of the
// run happens, as with a kill); the next run, even one whose feed can't be fetched, finds the
// whole earlier installation or the whole new one, and then installs the new one.
TEST_F(InstallRollbackTest, StoppedAfterAnyCommitStepTheNextRunHasAllOldOrAllNew) {
  publish("1.0.0", app_v1, "1.0.0", fonts_v1);
  ASSERT_TRUE(install());
  write_file(system_apps / "Strela.app" / "Contents" / "info.txt", "a copy for every user");
  const testing::InstallSnapshot old_installation = snapshot();
  // The feed is looked for at both the configured origin and the application's own address, so
  // both are made to fail. Otherwise the run could go on to install 2.0.0 and hide what settling
  // the journal had done.
  const AppInfo offline = app(site.url("/no-such/latest-mac.yml"));
  auto unreachable = run_options();
  unreachable.config_origin = "http://127.0.0.1:1";

  testing::InstallSnapshot new_installation;
  std::vector<std::string> outcomes;
  // The loop has no fixed end. It stops in the first round whose number exceeds the commit's
  // steps, so steps added later are covered without a change here.
  for (int stop_after = 1;; ++stop_after) {
    SCOPED_TRACE("stopped after commit step " + std::to_string(stop_after));
    publish("2.0.0", app_v2, "2.0.0", fonts_v2);
    auto options = run_options();
    int steps = 0;
    // The count restarts each round. With stop_after at 3, the first two steps return normally and
    // the third throws.
    options.commit_steps = [&](std::string_view) {
      if (++steps == stop_after) throw StoppedHere{};
    };
    bool stopped = false;
    try {
      ASSERT_TRUE(run_install(app(site.url("/backup/latest-mac.yml")), output, options));
    } catch (const StoppedHere&) {
      stopped = true;
    }
    settle();
    if (!stopped) {
      // The unstopped round comes one after the last step, so 10 here means that at least nine
      // steps were each stopped at.
      EXPECT_GE(stop_after, 10) << "the journal, eight renames, leftovers, the journal's removal";
      break;
    }
    // An interrupted commit is settled before the feed is read, so this run fails and yet has
    // already finished or undone the earlier one.
    ASSERT_FALSE(run_install(offline, output, unreachable).has_value());
    settle();
    const auto after = snapshot();
    EXPECT_FALSE(staging_left());
    // Anything that isn't exactly the old state has to pass every check for the new one, so a
    // mixture fails.
    if (after == old_installation) {
      outcomes.push_back("old");
    } else {
      EXPECT_EQ(after.user_apps.at("Strela.app/Contents/info.txt"), "2.0");
      EXPECT_TRUE(after.system_apps.empty());
      EXPECT_EQ(after.components.at("fonts/a.txt"), "A2");
      EXPECT_THAT(after.record, ::testing::HasSubstr(R"("version":"2.0.0")"));
      outcomes.push_back("new");
    }
    // Back to the earlier installation for the next round.
    publish("1.0.0", app_v1, "1.0.0", fonts_v1);
    ASSERT_TRUE(install());
    write_file(system_apps / "Strela.app" / "Contents" / "info.txt", "a copy for every user");
    // Each round must start from the same state, or the comparison with old_installation would
    // mean nothing in the next one.
    ASSERT_EQ(snapshot(), old_installation);
  }
  // Asserted and not just expected, because front() and back() on an empty vector are undefined.
  ASSERT_FALSE(outcomes.empty());
  EXPECT_EQ(outcomes.front(), "old");
  EXPECT_EQ(outcomes.back(), "new");
  // "old" sorts after "new", so descending order allows old, old, new but not old, new, old: once
  // the commit point is passed, no later stop may go back.
  EXPECT_TRUE(std::is_sorted(outcomes.begin(), outcomes.end(), std::greater<>()))
      << "old until the commit point, new after it";
}

TEST_F(InstallRollbackTest, ARunWithoutTheLockLeavesOtherRunsWorkAlone) {
  publish("1.0.0", app_v1, "1.0.0", fonts_v1);
  // These names follow the staging pattern, with the appId in the data folder and the
  // application's name in the applications folder, so an exclusive run would take them for
  // leftovers and delete them.
  const auto staged_component = app_data() / ".com.example.app.installing-abc123" / "0" / "x";
  const auto staged_app = home / "Applications" / ".Strela.installing-abc123" / "unpacked";
  write_file(staged_component, "another run's");
  write_file(staged_app, "another run's");
  auto options = run_options();
  options.exclusive = false;
  ASSERT_TRUE(run_install(app(site.url("/backup/latest-mac.yml")), output, options));
  settle();
  EXPECT_EQ(read_file(staged_component), "another run's");
  EXPECT_EQ(read_file(staged_app), "another run's");

  // The journal's mere presence stops a run without the lock; its content isn't read, and the file
  // must come through unchanged.
  write_file(app_data() / "install-journal.json", "another run's commit");
  const auto result = run_install(app(site.url("/backup/latest-mac.yml")), output, options);
  settle();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "another installer is completing an installation");
  EXPECT_EQ(read_file(app_data() / "install-journal.json"), "another run's commit");

  // The journal still holds the made-up text from above, so the exclusive run has to get past that
  // as well as clear the staging folders.
  ASSERT_TRUE(install()) << "with the lock, the leftovers go";
  EXPECT_FALSE(staging_left());
}

// A file system of its own, mounted for the test: another volume, as an external disk is.
class OtherVolume {
 public:
  // A failed mount is remembered and not treated as an error, so the test can skip itself where it
  // lacks the privileges.
  OtherVolume() { mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, "size=64m") == 0; }
  // The destructor's body runs before its members are destroyed, so the volume is detached before
  // dir_ goes. MNT_DETACH works even while something on it is still in use.
  ~OtherVolume() {
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  // A copy would unmount the same path a second time.
  OtherVolume(const OtherVolume&) = delete;
  OtherVolume& operator=(const OtherVolume&) = delete;
  bool mounted() const { return mounted_; }
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  testing::TempDir dir_;
  bool mounted_ = false;
};

TEST_F(InstallRollbackTest, AComponentFolderOnAnotherVolumeInstallsAndUpdates) {
  const OtherVolume volume;
  if (!volume.mounted()) GTEST_SKIP() << "mounting a tmpfs needs privileges this run lacks";
  std::filesystem::create_directories(volume.path() / "components");
  std::filesystem::create_directories(app_data());
  // A rename can't cross file systems, so the component's staging folder has to be made beside the
  // link's target, on the volume, and not beside the link.
  std::filesystem::create_directory_symlink(volume.path() / "components", component_dir());

  publish("1.0.0", app_v1, "1.0.0", fonts_v1);
  ASSERT_TRUE(install());
  publish("2.0.0", app_v2, "2.0.0", fonts_v2);
  const auto result = install();
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_TRUE(std::filesystem::is_symlink(component_dir())) << "the link stays";
  EXPECT_EQ(read_file(volume.path() / "components" / "fonts" / "a.txt"), "A2");
  EXPECT_EQ(read_file(installed_app() / "Contents" / "info.txt"), "2.0");
  // The record keeps the path through the link, not the resolved one on the volume.
  EXPECT_THAT(read_file(app_data() / "componments.json"),
              ::testing::HasSubstr(component_dir().string() + "/fonts"));
  EXPECT_FALSE(staging_left());
  // The staging parent is the real folder's parent, here the root of the volume, so a leftover
  // would appear in this listing.
  for (const auto& entry : std::filesystem::directory_iterator(volume.path())) {
    EXPECT_EQ(entry.path().filename(), "components") << "no staging folder left on the volume";
  }
}

TEST_F(InstallRollbackTest, FoldersThatAreLinksInstallAndUpdate) {
  // The data folder and the user's applications folder both live elsewhere, as a home moved to
  // another place with links left behind.
  const testing::TempDir elsewhere;
  std::filesystem::create_directories(elsewhere / "data");
  std::filesystem::create_directories(elsewhere / "apps");
  // Only the parent is created, because the data folder itself has to be free for the link.
  std::filesystem::create_directories(app_data().parent_path());
  std::filesystem::create_directory_symlink(elsewhere / "data", app_data());
  std::filesystem::create_directory_symlink(elsewhere / "apps", home / "Applications");

  publish("1.0.0", app_v1, "1.0.0", fonts_v1);
  ASSERT_TRUE(install());
  publish("2.0.0", app_v2, "2.0.0", fonts_v2);
  const auto result = install();
  ASSERT_TRUE(result.has_value()) << result.error().message;
  // Read at the real location: had the run replaced the link with a folder of its own, the new
  // bundle would not be here.
  EXPECT_EQ(read_file(elsewhere / "apps" / "Strela.app" / "Contents" / "info.txt"), "2.0");
  EXPECT_EQ(read_file(elsewhere / "data" / "com.example.app" / "fonts" / "a.txt"), "A2");
  EXPECT_THAT(read_file(app_data() / "componments.json"),
              ::testing::HasSubstr(R"("version":"2.0.0")"));
  EXPECT_FALSE(staging_left());
}

}  // namespace
}  // namespace tavrin
