// Releases made to trick the installer: names the extractor could read as patterns or switches,
// a component in the application archive's role and links that reach outside what is placed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "install/install_run.hpp"
#include "support/install_test_support.hpp"

namespace tavrin {
namespace {

using testing::InstallFixture;
using testing::make_archive;
using testing::read_file;
using testing::tree;
using testing::write_file;
using Files = std::map<std::string, std::string>;

// The defaults describe a plain release, except that the archives start out empty. Tests fill it
// with designated initializers, which C++ accepts only in the order of declaration.
struct HostileRelease {
  std::string app_path = "/files/app.7z";
  std::string app_archive;
  std::string fonts_path = "/files/fonts.7z";
  std::string fonts_archive;
  std::string fonts_role = "fonts";
  std::string fonts_version = "1.0.0";
};

class InstallHostileTest : public InstallFixture {
 protected:
  // Digests and sizes are taken from the bytes as served, so even a hostile archive passes the
  // download checks and has to be stopped by something else.
  void publish(const std::string& version, const HostileRelease& release) {
    site.put(release.app_path, release.app_archive);
    site.put(release.fonts_path, release.fonts_archive);
    site.put(feed_path(),
             testing::feed_yaml(
                 version,
                 FileEntry{site.url(release.app_path), testing::sha512_base64(release.app_archive),
                           release.app_archive.size()},
                 {{release.fonts_role, release.fonts_version, site.url(release.fonts_path),
                   testing::md5_hex(release.fonts_archive), release.fonts_archive.size()}}));
  }

  Result<void> install() {
    auto result = run_install(app(site.url("/backup/latest-mac.yml")), output, run_options());
    settle();
    return result;
  }

  const std::string app_v1 = make_archive({{"Strela.app/Contents/info.txt", "1.0"}});
  const std::string fonts_v1 = make_archive({{"fonts/a.txt", "A1"}});
};

TEST_F(InstallHostileTest, NamesThatLookLikePatternsOrSwitchesUnpackOnlyTheVerifiedFile) {
  // Leftovers that the names would match as patterns; neither was ever verified.
  write_file(cache_dir() / "appx.7z",
             make_archive({{"Strela.app/Contents/unverified.txt", "planted"}}));
  write_file(cache_dir() / "-fontsx.7z", make_archive({{"fonts/unverified.txt", "planted"}}));
  publish("1.0.0", {.app_path = "/files/app*.7z",
                    .app_archive = app_v1,
                    .fonts_path = "/files/-fonts*.7z",
                    .fonts_archive = fonts_v1,
                    .fonts_role = "fonts"});

  const auto result = install();
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(tree(home / "Applications"), (Files{{"Strela.app", "<dir>"},
                                                {"Strela.app/Contents", "<dir>"},
                                                {"Strela.app/Contents/info.txt", "1.0"}}));
  EXPECT_EQ(tree(component_dir()), (Files{{"fonts", "<dir>"}, {"fonts/a.txt", "A1"}}));
}

struct HostileCase {
  std::string name;
  std::function<void(HostileRelease&)> change;
  std::string error;  // the start of the run's error
};

void PrintTo(const HostileCase& row, std::ostream* os) { *os << row.name; }

class HostileReleaseTest : public InstallHostileTest,
                           public ::testing::WithParamInterface<HostileCase> {};

// A sound 1.0.0 is installed first, so a refused 2.0.0 has an installation it could damage; the
// snapshots before and after must be equal.
TEST_P(HostileReleaseTest, FailsAndChangesNothing) {
  publish("1.0.0", {.app_archive = app_v1, .fonts_archive = fonts_v1});
  ASSERT_TRUE(install());
  const testing::InstallSnapshot before = snapshot();

  // Only what the row changes is new, so whatever else the run installs is what was there.
  HostileRelease release{.app_archive = app_v1, .fonts_archive = fonts_v1};
  GetParam().change(release);
  publish("2.0.0", release);
  const auto result = install();
  ASSERT_FALSE(result.has_value());
  // Only the start is compared, as the extractor's error goes on with its exit code.
  EXPECT_THAT(result.error().message, ::testing::StartsWith(GetParam().error));
  EXPECT_EQ(snapshot(), before);
  EXPECT_FALSE(staging_left());
}

// The archive is a zip, though the release serves it under a .7z name; the plain file makes it
// hold more than the link.
std::string with_link(const std::string& file, const std::string& link, const std::string& target) {
  return make_archive({{file, "x"}}, "zip", {{link, target}});
}

const HostileCase kHostile[] = {
    {"ComponentInTheApplicationRole",
     [](HostileRelease& r) {
       // The component would write the same info.txt as the application, whose archive is checked
       // by SHA-512, while a component has only an MD5. The feed itself is refused, before either
       // is placed.
       r.fonts_role = "installer";
       r.fonts_archive = make_archive({{"Strela.app/Contents/info.txt", "md5 only"}});
     },
     "Failed to parse yml"},
    {"AbsoluteLinkInTheApplication",
     [](HostileRelease& r) {
       r.app_archive =
           with_link("Strela.app/Contents/info.txt", "Strela.app/Contents/passwd", "/etc/passwd");
     },
     "the archive holds a link with an absolute target"},
    {"ClimbingLinkInTheApplication",
     [](HostileRelease& r) {
       // Seen from Strela.app/Contents, two steps up reach the folder the archive is unpacked
       // into, and the other two leave it.
       r.app_archive = with_link("Strela.app/Contents/info.txt", "Strela.app/Contents/up",
                                 "../../../../outside");
     },
     "exec 7z error"},
    {"AbsoluteLinkInAComponent",
     [](HostileRelease& r) {
       r.fonts_archive = with_link("fonts/a.txt", "fonts/ssh", "/root");
       // The first run has already installed version 1.0.0, so the changed archive gets a new one
       // to be taken up.
       r.fonts_version = "2.0.0";
     },
     "the archive holds a link with an absolute target"},
    {"ClimbingLinkInAComponent",
     [](HostileRelease& r) {
       // From fonts one step up reaches the unpacking folder, and the other two go outside it.
       r.fonts_archive = with_link("fonts/a.txt", "fonts/up", "../../../outside");
       r.fonts_version = "2.0.0";
     },
     "exec 7z error"},
};

INSTANTIATE_TEST_SUITE_P(Rows, HostileReleaseTest, ::testing::ValuesIn(kHostile),
                         [](const auto& info) { return info.param.name; });

TEST_F(InstallHostileTest, FeedValuesCannotAddLinesToTheLog) {
  // YAML escapes: CR, LF, ESC, NEL (a C1 control) and U+2028 in the version and the role.
  const std::string forged = "[2030-01-01][00:00:00][INFO][tavrin] installer completed";
  // The doubled backslashes reach the YAML parser as escapes, so the control characters arise only
  // when the feed is parsed. Written raw, the line feed would let the forged text start a log line
  // of its own.
  const std::string version = "2.0.0\\r\\n" + forged + "\\e[2K\\u0085\\L";
  site.put("/files/app.7z", app_v1);
  site.put("/files/fonts.7z", fonts_v1);
  // The escape in the role is YAML's for U+2029, the last of the separators looked for below.
  site.put(feed_path(), testing::feed_yaml(version,
                                           FileEntry{site.url("/files/app.7z"),
                                                     testing::sha512_base64(app_v1), app_v1.size()},
                                           {{"fonts\\P", "1.0.0", site.url("/files/fonts.7z"),
                                             testing::md5_hex(fonts_v1), fonts_v1.size()}}));
  // Whether the run succeeds doesn't matter here; only its log is checked.
  static_cast<void>(install());

  const std::regex record(
      R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[[A-Z]+\]\[[a-z:]+\] [^\r\n\x1b]*)");
  for (const auto& line : log.lines()) {
    // The whole line must match, so a CR, LF or ESC anywhere in the message fails.
    EXPECT_TRUE(std::regex_match(line, record)) << line;
    // The expression works on bytes, so the separators that take several, U+0085, U+2028 and
    // U+2029 in UTF-8, are looked for one by one.
    EXPECT_EQ(line.find("\xC2\x85"), std::string::npos) << line;
    EXPECT_EQ(line.find("\xE2\x80\xA8"), std::string::npos) << line;
    EXPECT_EQ(line.find("\xE2\x80\xA9"), std::string::npos) << line;
  }
  EXPECT_TRUE(
      log.contains("get config finish, version: 2.0.0\\r\\n" + forged + "\\x1b[2K\\u0085\\u2028"));
  const auto messages = log.messages("tavrin");
  // A run that succeeds writes this message once itself, so one is allowed and a second would be
  // the forged one.
  EXPECT_LE(std::ranges::count(messages, "installer completed"), 1)
      << "no line but the run's own says so";
}

}  // namespace
}  // namespace tavrin
