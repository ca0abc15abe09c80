// The ways an installation run fails: each ends with its error text and log lines and leaves the
// files the next run may need.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <latch>

#include "core/http_client.hpp"
#include "install/install_run.hpp"
#include "support/install_test_support.hpp"

namespace tavrin {
namespace {

using testing::InstallFixture;
using testing::publish_release;
using testing::ScopedEnv;
using testing::write_file;

// '*' stands for any text; everything else is literal.
bool glob_match(std::string_view pattern, std::string_view text) {
  // Splits at the first star: the part before it must begin the text, and the part after it is
  // tried at each later position by recursion. For `a*c` and `abc` the rest `c` fails against `bc`
  // and then matches `c`.
  const auto star = pattern.find('*');
  if (star == std::string_view::npos) return pattern == text;
  if (!text.starts_with(pattern.substr(0, star))) return false;
  const auto rest = pattern.substr(star + 1);
  // The end of the text is tried too, so a star can stand for nothing: `7z output: *` matches a
  // line that ends after the space.
  for (std::size_t at = star; at <= text.size(); ++at) {
    if (glob_match(rest, text.substr(at))) return true;
  }
  return false;
}

// "[LEVEL][target] message", without the time.
std::vector<std::string> untimed(const std::vector<std::string>& lines) {
  std::vector<std::string> result;
  // The sample stamp only gives the length to cut, 12 + 10 = 22 characters; substr throws for a
  // shorter line.
  for (const auto& line : lines)
    result.push_back(line.substr(std::string("[2024-05-01][13:45:10]").size()));
  return result;
}

// The rows take the fixture by reference, and the fixture takes the row type as its parameter, so
// one of them has to be declared ahead.
class InstallFailureTest;

struct FailureCase {
  std::string name;
  std::function<void(InstallFailureTest&)> setup;
  std::string error;               // {client error}: the HTTP client's own error here
  std::vector<std::string> lines;  // in this order among the lines; {cache}, {scratch}, {apps}
  bool archive_stays = false;      // the application archive is left in the cache folder
};

// Test names and failure messages show the row's name, not its bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// The members are public because the setup functions stand outside the class. They change the
// request, the options and the extractor folder here, and the test reads these only after setup.
class InstallFailureTest : public InstallFixture,
                           public ::testing::WithParamInterface<FailureCase> {
 public:
  std::string fill(std::string text) const {
    const std::vector<std::pair<std::string, std::string>> values = {
        {"{cache}", cache_dir().string()},
        {"{scratch}", scratch.path().string()},
        {"{apps}", system_apps.path().string()},
    };
    for (const auto& [key, value] : values) {
      // Each search starts again from the beginning, so a value that held its own key would never
      // let the loop end.
      for (auto at = text.find(key); at != std::string::npos; at = text.find(key)) {
        text.replace(at, key.size(), value);
      }
    }
    // The client's wording isn't fixed here, so a client is made under the row's own environment
    // and its error is read. This needs the variable still set and a creation that fails.
    if (text == "{client error}") return create_http_client().error().message;
    return text;
  }

  AppInfo request = app();
  RunOptions options = run_options();
  std::filesystem::path extractor_dir = testing::kMacOsDir;
  // Kept in the fixture so that the variable outlives the setup function and still holds during
  // the run.
  std::optional<ScopedEnv> env;
};

void with_release(InstallFailureTest& t, const std::vector<std::string>& roles = {"fonts"}) {
  publish_release(t.site, t.feed_path(), roles);
  t.request.feedUrl = t.site.url("/backup/latest-mac.yml");
}

// A release whose application archive is a 7z file the extractor gives up on.
void with_broken_app_archive(InstallFailureTest& t) {
  // Starts with the 7z signature, but what follows is filler, so the file gets as far as the
  // extractor and fails there.
  const std::string broken = std::string("7z\xBC\xAF\x27\x1C", 6) + std::string(100, 'x');
  t.publish_app_archive(broken);
  t.request.feedUrl = t.site.url("/backup/latest-mac.yml");
}

void with_old_bundle_that_resists(InstallFailureTest& t) {
  with_release(t);
  write_file(t.system_apps / "Strela.app" / "Contents" / "old.txt", "old");
  // With a bundle in place and the plain move refused, the run turns to the administrator command,
  // and the variable set below makes that one decline too.
  t.options.move_old = [](const std::filesystem::path&,
                          const std::filesystem::path&) -> Result<void> {
    return fail("Operation not permitted (os error 1)");
  };
  t.env.emplace("OSASCRIPT_DECLINE", "1");
}

// The first field becomes part of the test's name, so it must be unique and hold only letters,
// digits or underscores. An empty list of lines checks none.
const FailureCase kCases[] = {
    {"LocalFeedMissing",
     [](InstallFailureTest& t) {
       t.request.feedUrl = (t.scratch / "missing" / "latest-mac.yml").string();
     },
     "Failed to parse yml",
     {"[INFO][tavrin] offline mode, use local yml {scratch}/missing/latest-mac.yml",
      "[ERROR][tavrin] Failed to parse yml: No such file or directory (os error 2)"}},
    {"UpperCaseSchemeIsALocalPath",
     [](InstallFailureTest& t) {
       t.request.feedUrl = t.site.url("/latest-mac.yml").replace(0, 4, "HTTP");
     },
     "Failed to parse yml",
     {"[INFO][tavrin] offline mode, use local yml HTTP://127.0.0.1:*/latest-mac.yml",
      "[ERROR][tavrin] Failed to parse yml: *"}},
    {"FeedFault",
     [](InstallFailureTest& t) {
       // The sound release comes first and its feed is then replaced, as the other order would put
       // the good feed back.
       with_release(t);
       t.site.put(t.feed_path(),
                  "version: 1\nfiles:\n  - url: a.zip\n    sha512: x\n    size: -1\n"
                  "componments: []\n");
     },
     "Failed to parse yml",
     {"[ERROR][tavrin] Failed to parse yml: *size*"}},
    {"FeedNotServedAnywhere",
     [](InstallFailureTest& t) { t.request.feedUrl = t.site.url("/backup/latest-mac.yml"); },
     "Failed to parse yml",
     {"[ERROR][tavrin] Failed to parse yml: *"}},
    {"UnusableProxy",
     [](InstallFailureTest& t) {
       with_release(t);
       t.env.emplace("HTTP_PROXY", "");
     },
     "{client error}",
     {}},
    {"FolderCannotBeMade",
     [](InstallFailureTest& t) {
       with_release(t);
       // A plain file named Library makes an attempt to create a folder below it fail with
       // ENOTDIR, which is 20.
       write_file(t.home / "Library", "a file where a folder belongs");
     },
     "Not a directory (os error 20)",
     {}},
    {"ComponentNeverVerifies",
     [](InstallFailureTest& t) {
       with_release(t);
       // Replaced after publishing, so the feed still names the digest of the earlier bytes.
       t.site.put("/files/fonts.7z", "bytes that do not match the feed's digest");
     },
     "Download failed",
     {"[INFO][tavrin] Download finished"},
     true},
    {"ComponentDoesNotUnpack",
     [](InstallFailureTest& t) {
       // The feed gives the junk's own MD5 and size, so it passes the check after the download and
       // fails only when unpacked.
       const std::string junk = "not an archive";
       t.site.put("/files/app.7z", "app");
       t.site.put("/files/fonts.7z", junk);
       t.site.put(
           t.feed_path(),
           testing::feed_yaml(
               "2.0.0", FileEntry{t.site.url("/files/app.7z"), testing::sha512_base64("app"), 3},
               {{"fonts", "1.0.0", t.site.url("/files/fonts.7z"), testing::md5_hex(junk),
                 junk.size()}}));
       t.request.feedUrl = t.site.url("/backup/latest-mac.yml");
     },
     "Unknown file format.",
     {"[INFO][tavrin] Extracting file: {cache}/fonts.7z to \"*\"",
      "[INFO][tavrin] Failed to extract file: {cache}/fonts.7z"},
     true},
    {"OldBundleRemovalDeclined",
     with_old_bundle_that_resists,
     "0:93: execution error: User canceled. (-128)\n",
     {"[INFO][tavrin] installation journal written: *",
      "[INFO][tavrin::util] sudo command : do shell script \"mv '--' '{apps}/Strela.app' "
      "'{apps}/.Strela.installing-*'\" with administrator privileges",
      "[INFO][tavrin] putting back the earlier installation"},
     true},
    {"ExtractorMissing",
     [](InstallFailureTest& t) {
       with_release(t, {});
       // This folder holds no 7z, so the program can't be started: there is no exit status, only
       // the system's error 2.
       t.extractor_dir = t.scratch.path();
     },
     "exec 7z error",
     {"[INFO][tavrin] run installer: [\"x\", \"-y\", \"-spd\", "
      "\"-o*/Applications/.Strela.installing-*/unpacked/\", \"--\", \"{cache}/app.7z\"]",
      "[INFO][tavrin] No such file or directory (os error 2)",
      "[ERROR][tavrin] Failed to run installer"},
     true},
    {"ExtractorFails",
     with_broken_app_archive,
     "exec 7z error, error code Some(2)",
     {"[INFO][tavrin] command exit status Some(2)", "[INFO][tavrin] 7z output: *",
      "[INFO][tavrin] 7z errors: *Is not archive*", "[ERROR][tavrin] Failed to run installer"},
     true},
    {"ExtractorEndsByASignal",
     [](InstallFailureTest& t) {
       with_release(t, {});
       // A process ended by a signal has no exit code, hence None in the error where the row above
       // has Some(2).
       t.extractor_dir = testing::kFixtures / "signal-7z";
     },
     "exec 7z error, error code None",
     {"[INFO][tavrin] command exit status None", "[INFO][tavrin] 7z output: ",
      "[INFO][tavrin] 7z errors: ", "[ERROR][tavrin] Failed to run installer"},
     true},
    {"UnsafeName",
     [](InstallFailureTest& t) {
       with_release(t);
       t.request.name = "../Strela";
     },
     "unsafe name \"../Strela\": it must be a single file name",
     {}},
    {"UnsafeAppId",
     [](InstallFailureTest& t) {
       with_release(t);
       t.request.appId = "..";
     },
     "unsafe appId \"..\": it must be a single file name",
     {}},
};

TEST_P(InstallFailureTest, EndsWithItsErrorAndLeavesWhatTheNextRunNeeds) {
  const FailureCase& c = GetParam();
  c.setup(*this);
  // Built after setup, which may have changed extractor_dir.
  const auto run_output = std::make_shared<testing::RecordingOutput>(extractor_dir / "7z");
  const bool had_applications = std::filesystem::exists(installed_app().parent_path());
  const auto result = run_install(request, run_output, options);
  // Downloads and the progress task can outlive the run, so they must end before the log and the
  // files are looked at.
  settle();

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, fill(c.error));
  const auto lines = untimed(log.lines());
  auto at = lines.begin();
  for (const auto& expected : c.lines) {
    const std::string pattern = fill(expected);
    // Each search goes on behind the last match, so other lines may stand between, but the order
    // counts and one line can't serve two patterns.
    at = std::find_if(at, lines.end(), [&](const auto& line) { return glob_match(pattern, line); });
    ASSERT_NE(at, lines.end()) << "no line " << pattern << " (in order)";
    ++at;
  }
  EXPECT_EQ(std::filesystem::exists(cache_dir() / "app.7z"), c.archive_stays);
  EXPECT_FALSE(std::filesystem::exists(app_data() / "componments.json"))
      << "a run that fails records nothing";
  EXPECT_FALSE(std::filesystem::exists(installed_app()));
  EXPECT_EQ(std::filesystem::exists(installed_app().parent_path()), had_applications)
      << "a failed run makes no applications folder";
  EXPECT_FALSE(staging_left());
  // Rows with a changed name or appId must be refused before the run creates a folder or reports a
  // state.
  if (request.name != "Strela" || request.appId != "com.example.app") {
    EXPECT_FALSE(std::filesystem::exists(home / "Library")) << "no folder is touched";
    EXPECT_TRUE(run_output->states().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, InstallFailureTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

// A download task that ends abnormally ends the run; the other downloads go on to their end.
TEST_F(InstallFixture, ADownloadTaskThatFailsEndsTheRunWhileTheOthersGoOn) {
  publish_release(site, feed_path(), {"fonts", "themes"});
  std::latch release_others(1);
  std::atomic<int> finished{0};
  auto options = run_options();
  options.download_component = [&](Component component, const std::filesystem::path&,
                                   const std::string&, Sender<ProgressMessage>) {
    // The fonts download throws at once, while the two others stay blocked until the latch opens.
    if (component.role == "fonts") throw std::runtime_error("lost the disk");
    release_others.wait();
    ++finished;
    return LocalComponent{component.role, component.version, component.size, component.md5, {}};
  };
  // The latch opens only further down, so a run that waited for the other downloads would never
  // return from here.
  const auto result = run_install(app(site.url("/backup/latest-mac.yml")), output, options);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "task failed: lost the disk");
  EXPECT_TRUE(log.contains("Failed to download files: task failed: lost the disk"));
  EXPECT_EQ(finished, 0) << "the run did not wait for the others";

  release_others.count_down();
  // The hook holds references to the latch and the counter, so its tasks must end before these
  // locals go.
  settle();  // the progress task ends once the last download has ended
  EXPECT_EQ(finished, 2);
}

}  // namespace
}  // namespace tavrin
