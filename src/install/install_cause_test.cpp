// Every way a run fails ends with a cause the page can name: driven here through real faults (a
// closed port, a name that doesn't resolve, a server's answers, a bad archive, a read-only or full
// file system) and checked in the log line and in the payload of `install_finished`.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "install/install_command.hpp"
#include "support/digests.hpp"
#include "support/install_test_support.hpp"
#include "support/signing_key.hpp"
#include "support/tls_server.hpp"

namespace tavrin {
namespace {

using testing::InstallFixture;
using testing::publish_release;
using testing::write_file;

// A tmpfs over a folder of the test's home, so that a full or read-only disk is a real one;
// mounting needs the right to, which `error` says is missing.
class ScopedTmpfs {
 public:
  // The size option is given to tmpfs in bytes. A failed mount doesn't throw: the reason is left
  // in `error`, and the test reads it before the run starts.
  ScopedTmpfs(const std::filesystem::path& folder, std::size_t bytes, bool read_only)
      : folder_(folder) {
    std::filesystem::create_directories(folder);
    const std::string options = "size=" + std::to_string(bytes);
    if (::mount("tmpfs", folder.c_str(), "tmpfs", read_only ? MS_RDONLY : 0, options.c_str()) !=
        0) {
      error = os_error_text(errno);
      return;
    }
    // Set only after the mount succeeded, so the destructor leaves the folder alone when nothing
    // was mounted over it.
    mounted_ = true;
  }
  ~ScopedTmpfs() {
    // MNT_DETACH takes the mount out of the tree even while a file in it is still open, where a
    // plain unmount would fail as busy.
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  // A copy would unmount the same folder a second time in its destructor.
  ScopedTmpfs(const ScopedTmpfs&) = delete;
  ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;

  std::string error;  // empty when mounted

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
};

// Declared ahead because the two types need each other: a case holds functions that take the
// fixture, and the fixture takes a case as its parameter.
class InstallCauseTest;

// One row of the table. `setup` brings the fault about before the run, `code` and `detail` are
// what the run must then report, and `then` looks at what it left behind.
struct CauseCase {
  std::string name;
  std::function<void(InstallCauseTest&)> setup;
  std::string code;
  std::string detail;  // a part of the log line's detail
  // Does nothing by default, so that a row can leave it out; calling an empty std::function would
  // throw.
  std::function<void(InstallCauseTest&)> then = [](InstallCauseTest&) {};
};

// GoogleTest finds this by its name and argument type and prints the row's name in place of the
// object's raw bytes.
void PrintTo(const CauseCase& c, std::ostream* os) { *os << c.name; }

// Sets up a run that would meet no fault of its own choosing; each row's `setup` then changes the
// site, the options, the environment or the disk. GoogleTest builds a new fixture for each row, so
// a fault doesn't carry over to the next.
class InstallCauseTest : public InstallFixture, public ::testing::WithParamInterface<CauseCase> {
 public:
  InstallCauseTest() {
    options.run = run_options();
    options.args = {"tavrin-installer"};
    options.bundle_dir = std::nullopt;
    // No report service: its configuration request finds nobody.
    options.report_config_url = refusing.url("/bugreport/BugReport.php");
    options.extractor = testing::kMacOsDir / "7z";
  }

  // The feed at both of its addresses is served from `origin`.
  void feed_from(const std::string& origin) {
    // Both have to move together: a run that fails at one address may read the feed at the other,
    // and the row's fault would be hidden.
    options.run.config_origin = origin;
    request.feedUrl = origin + "/backup/latest-mac.yml";
  }

  void mount(const std::filesystem::path& folder, std::size_t bytes, bool read_only) {
    // Kept in the fixture, not in the row's lambda, so that the mount lasts through the run and
    // the checks in `then`.
    tmpfs = std::make_unique<ScopedTmpfs>(folder, bytes, read_only);
  }

  // These members are destroyed before the InstallFixture base, so the tmpfs is unmounted while
  // the base's members still exist.
  testing::RefusingPort refusing;
  InstallOptions options;
  // Uses `site` from the base, which is already constructed when this initializer runs.
  AppInfo request = app(site.url("/backup/latest-mac.yml"));
  std::unique_ptr<ScopedTmpfs> tmpfs;
  std::unique_ptr<testing::LocalServer> portal;
  std::unique_ptr<testing::TlsServer> tls;
  std::optional<testing::ScopedEnv> env;
};

// The lambdas capture nothing and get the fixture as an argument, since the table is built before
// any fixture exists. Values stand in the order of the fields of CauseCase: name, setup, code,
// detail and, where needed, `then`.
const CauseCase kCases[] = {
    {"ClosedPort", [](InstallCauseTest& t) { t.feed_from(t.refusing.url("")); }, "offline",
     "127.0.0.1"},
    {"NameThatDoesNotResolve",
     [](InstallCauseTest& t) { t.feed_from("http://no-such-host.invalid"); }, "offline",
     "no-such-host.invalid"},
    {"ProxyThatCannotBeReached",
     [](InstallCauseTest& t) {
       // The release itself is in order, so the proxy is the one thing that can fail the run.
       publish_release(t.site, t.feed_path(), {});
       t.env.emplace("HTTP_PROXY", t.refusing.url(""));
     },
     "proxy", "could not be reached"},
    {"ProxyAsksForCredentials",
     [](InstallCauseTest& t) {
       publish_release(t.site, t.feed_path(), {});
       // Plays the proxy: it answers 407 to a GET for any path and passes nothing on.
       t.portal = std::make_unique<testing::LocalServer>([](httplib::Server& s) {
         s.Get(".*", [](const httplib::Request&, httplib::Response& res) {
           res.status = 407;
           res.set_header("Proxy-Authenticate", "Basic realm=\"office\"");
         });
       });
       t.env.emplace("HTTP_PROXY", t.portal->url(""));
     },
     "proxy", "answered 407"},
    {"CertificateNoAuthoritySigned",
     [](InstallCauseTest& t) {
       // The argument is how many days the server's clock is ahead; at 0.0 the clocks agree, so
       // the blame stays with the certificate.
       t.tls = std::make_unique<testing::TlsServer>(0.0);
       t.feed_from(t.tls->url(""));
     },
     "tls", "certificate"},
    // The same certificate while the server's clock is days ahead: this computer's clock is the
    // likelier fault (a certificate looks expired or not yet valid to a wrong clock).
    {"CertificateFailsAndTheClocksDisagree",
     [](InstallCauseTest& t) {
       t.tls = std::make_unique<testing::TlsServer>(3.0);
       t.feed_from(t.tls->url(""));
     },
     "clock", "the server's clock is 3.0 days ahead of this computer's"},
    {"FeedNotFound", [](InstallCauseTest&) {}, "not-found", "answered 404"},
    {"ServerBusyThroughEveryTry",
     [](InstallCauseTest& t) {
       // Both addresses of the feed are kept busy, with 100 answers each to outlast the run's
       // tries, so that neither the published feed nor a 404 decides the cause.
       publish_release(t.site, t.feed_path(), {});
       t.site.busy(t.feed_path(), 100);
       t.site.busy("/backup/latest-mac.yml", 100);
     },
     "server-busy", "answered 503"},
    {"SignInPageForTheFeed",
     [](InstallCauseTest& t) {
       t.portal = std::make_unique<testing::LocalServer>([](httplib::Server& s) {
         s.Get(".*", [](const httplib::Request&, httplib::Response& res) {
           res.set_content("<p>Sign in to use this network</p>", "text/html");
         });
       });
       t.feed_from(t.portal->url(""));
     },
     "captive-portal", "answered a web page"},
    {"DigestsStillWrong",
     [](InstallCauseTest& t) {
       publish_release(t.site, t.feed_path(), {"fonts"});
       // Has to come after publish_release: it replaces the archive while the feed keeps the
       // digest of the earlier bytes.
       t.site.put("/files/fonts.7z", "bytes that do not match the feed's digest");
     },
     "corrupted", "does not match its digest"},
    // The sign-in page served as a file, not as a web page.
    {"SignInPageInTheArchivesPlace",
     [](InstallCauseTest& t) {
       publish_release(t.site, t.feed_path(), {"fonts"});
       // The leading newline means that the page can't be told by its very first byte.
       t.site.put("/files/fonts.7z", "\n<!DOCTYPE html><html><body>Sign in first</body></html>");
     },
     "captive-portal", "answered a web page"},
    {"ArchiveTheExtractorRefuses",
     [](InstallCauseTest& t) {
       // The length is passed explicitly, and 100 filler bytes follow the six of the header. The
       // file must match the digest in its feed, or the run would end as "corrupted" before the
       // extractor saw it.
       const std::string broken = std::string("7z\xBC\xAF\x27\x1C", 6) + std::string(100, 'x');
       t.publish_app_archive(broken);
     },
     "damaged-archive", "exit Some(2)"},
    {"UnsignedFeedWhereASignatureIsRequired",
     [](InstallCauseTest& t) {
       publish_release(t.site, t.feed_path(), {});
       static const testing::SigningKey key;
       // The feed published above carries no signature, so naming a key to trust is enough to have
       // it refused.
       t.options.run.feed_trust = FeedTrust{{key.public_line()}};
     },
     "signature", "signature missing"},
    {"ReadOnlyFolder",
     [](InstallCauseTest& t) {
       publish_release(t.site, t.feed_path(), {});
       t.mount(t.home / "Library", 64 * 1024, true);
     },
     "permission", "can't make"},
    {"AdministratorPromptDeclined",
     [](InstallCauseTest& t) {
       publish_release(t.site, t.feed_path(), {});
       // An older copy gives the run something to move away. The plain move fails, the run turns
       // to the administrator prompt, and the declined prompt is the cause expected, not the first
       // error.
       write_file(t.system_apps / "Strela.app" / "Contents" / "old.txt", "old");
       t.options.run.move_old = [](const std::filesystem::path&,
                                   const std::filesystem::path&) -> Result<void> {
         return fail("Operation not permitted (os error 1)");
       };
       t.env.emplace("OSASCRIPT_DECLINE", "1");
     },
     "permission", "User canceled"},
    {"DiskFillsWhileDownloading",
     [](InstallCauseTest& t) {
       const std::string archive(128 * 1024, 'x');
       t.publish_app_archive(archive);
       // 256 KiB has room for the 128 KiB archive, so the size check passes. The 200 KiB filler
       // then leaves at most 56 KiB, and the download runs out of space partway.
       t.mount(t.app_data(), 256 * 1024, false);
       // Something else takes the room once the check has passed.
       t.site.before("/files/app.7z",
                     [&t] { write_file(t.app_data() / "filler", std::string(200 * 1024, 'f')); });
     },
     "disk-full", "No space left on device"},
    {"ReleaseLargerThanTheDisk",
     [](InstallCauseTest& t) {
       t.publish_app_archive(std::string(1024 * 1024, 'x'));
       t.mount(t.app_data(), 256 * 1024, false);
     },
     "disk-full", "the download needs 1048576 bytes in",
     [](InstallCauseTest& t) {
       // The size check comes before the first download, so no file may have been requested at
       // all.
       for (const auto& target : t.site.requests()) EXPECT_FALSE(target.starts_with("/files/"));
     }},
    {"ArchiveLargerThanTheDisk",
     [](InstallCauseTest& t) {
       // A megabyte of zeros packs into a small archive: the download fits, and the unpacked size,
       // 1048576 bytes, is what doesn't.
       const std::string archive =
           testing::make_archive({{"Strela.app/Contents/big", std::string(1024 * 1024, '\0')}});
       t.publish_app_archive(archive);
       t.mount(t.home / "Applications", 256 * 1024, false);
     },
     "disk-full", "unpacking app.7z needs 1048576 bytes in",
     [](InstallCauseTest& t) {
       // The tmpfs is still mounted here, so this looks at the folder the run unpacks into.
       EXPECT_TRUE(std::filesystem::is_empty(t.home / "Applications")) << "nothing half-unpacked";
     }},
    // A component that downloads small and unpacks larger than what is left beside its folder.
    {"ComponentLargerThanTheDisk",
     [](InstallCauseTest& t) {
       const std::string app = testing::make_archive({{"Strela.app/Contents/info.txt", "2.0.0"}});
       const std::string fonts =
           testing::make_archive({{"fonts/big", std::string(1024 * 1024, '\0')}});
       t.site.put("/files/app.7z", app);
       t.site.put("/files/fonts.7z", fonts);
       // The feed is put together by hand so that it carries the true digests and sizes of both
       // archives: SHA-512 in base64 for the application, MD5 in hex for the component. A wrong
       // one would end the run with another cause.
       t.site.put(t.feed_path(),
                  testing::feed_yaml("2.0.0",
                                     FileEntry{t.site.url("/files/app.7z"),
                                               testing::sha512_base64(app), app.size()},
                                     {Component{"fonts", "1.0.0", t.site.url("/files/fonts.7z"),
                                                testing::md5_hex(fonts), fonts.size()}}));
       t.mount(t.app_data(), 256 * 1024, false);
     },
     "disk-full", "unpacking fonts.7z needs 1048576 bytes in",
     [](InstallCauseTest& t) {
       for (const auto& entry : std::filesystem::directory_iterator(t.app_data())) {
         // Looks for a leftover of the folder a component is unpacked into before it gets its
         // final name.
         EXPECT_EQ(entry.path().filename().string().find(".installing-"), std::string::npos)
             << "nothing half-unpacked: " << entry.path();
       }
       // The application's own archive is in order, yet it must not be installed when a component
       // fails.
       EXPECT_FALSE(std::filesystem::exists(t.home / "Applications" / "Strela.app"));
     }},
};

TEST_P(InstallCauseTest, TheRunEndsNamingItsCause) {
  const CauseCase& c = GetParam();
  c.setup(*this);
  // Checked before the run: without the mount the disk would have room, and the row would fail for
  // no fault of the installer.
  if (tmpfs && !tmpfs->error.empty()) {
    GTEST_SKIP() << "a tmpfs can't be mounted here (" << tmpfs->error
                 << "), so this disk can't be made full or read-only";
  }
  // The message is evaluated only when the assertion fails, and then `tls` is known to be set.
  ASSERT_TRUE(!tls || tls->error.empty()) << tls->error;
  install(shell, request, options);
  settle();

  const auto finished = testing::payloads(shell, kInstallFinished);
  // Exactly one event, whichever way the run failed; the index below relies on it too.
  ASSERT_EQ(finished.size(), 1u);
  const auto payload = nlohmann::json::parse(finished[0]);
  EXPECT_EQ(payload.at("error"), true);
  EXPECT_EQ(payload.at("cause").at("code"), c.code) << finished[0];
  const std::string prefix = "cause of failure: " + c.code + ": ";
  const auto lines = log.messages("tavrin");
  const auto line = std::ranges::find_if(
      lines, [&](const std::string& l) { return l.starts_with("cause of failure: "); });
  ASSERT_NE(line, lines.end());
  EXPECT_TRUE(line->starts_with(prefix)) << *line;
  EXPECT_NE(line->find(c.detail), std::string::npos) << *line;
  // The size checks know how much is missing: what the sentence names is what the log's
  // "N bytes in …, M bytes are free, K more are needed" says, and K is N - M.
  if (c.code == "disk-full" && c.detail.find(" needs ") != std::string::npos) {
    // With 1048576 bytes needed and 262144 free, the third number must be 786432, and the payload
    // must carry the same value.
    std::smatch sizes;
    ASSERT_TRUE(std::regex_search(
        *line, sizes, std::regex(R"(needs (\d+) bytes in .*, (\d+) bytes are free, (\d+) more)")))
        << *line;
    const auto needed = std::stoull(sizes[1]);
    const auto free = std::stoull(sizes[2]);
    EXPECT_EQ(std::stoull(sizes[3]), needed - free) << *line;
    EXPECT_EQ(payload.at("cause").at("missing_bytes"), needed - free) << "what the sentence names";
  } else {
    // A disk that fills during the download lands here as well: its code is "disk-full", but no
    // size check measured what is missing.
    EXPECT_TRUE(payload.at("cause").at("missing_bytes").is_null()) << finished[0];
  }
  // The messages searched above come without level or target, so the whole line is looked up again
  // to check both.
  EXPECT_TRUE(std::ranges::any_of(log.lines(), [&](const std::string& l) {
    return l.ends_with("[INFO][tavrin] " + *line);
  })) << "an info line";
  // Comes last, and is skipped when an ASSERT above has already ended the test.
  c.then(*this);
}

// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, InstallCauseTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

// A run that ends well names no cause.
TEST_F(InstallFixture, ASuccessNamesNoCause) {
  publish_release(site, feed_path(), {});
  InstallOptions options;
  options.run = run_options();
  options.args = {"tavrin-installer"};
  options.bundle_dir = std::nullopt;
  const testing::RefusingPort refusing;
  options.report_config_url = refusing.url("/bugreport/BugReport.php");
  options.extractor = testing::kMacOsDir / "7z";
  install(shell, app(site.url("/backup/latest-mac.yml")), options);
  settle();
  // Compared as text, so that the null fields must be present and not merely left out.
  EXPECT_EQ(testing::payloads(shell, kInstallFinished),
            std::vector<std::string>{R"({"error":false,"message":null,"cause":null})"});
  EXPECT_FALSE(log.contains("cause of failure"));
}

}  // namespace
}  // namespace tavrin
