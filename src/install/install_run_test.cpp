/*
 * Runs whole installations through run_install against a test site and checks what each leaves
 * behind: states told to the output, installed files, the component record, log lines,
 * administrator prompts and the site's own count of requests. A test first publishes a release or
 * builds a feed by hand, then calls run_install with the fixture's options, and reads the results
 * after settle(), because the run does not wait for its progress task. The states of the run and
 * of that task arrive in one list, so the helpers below sort them apart and look for log lines in
 * order.
 */
#include "install/install_run.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "core/connection_pool.hpp"
#include "support/fast_retries.hpp"
#include "support/install_test_support.hpp"

namespace tavrin {
namespace {

using ::testing::ElementsAre;
using testing::InstallFixture;
using testing::make_archive;
using testing::md5_hex;
using testing::publish_release;
using testing::read_file;
using testing::sha512_base64;
using ::testing::StartsWith;
using testing::state;
using testing::tree;
using testing::write_file;

class InstallRunTest : public InstallFixture {
 protected:
  struct Events {
    std::vector<InstallStatePayload> run;       // the run's own states, in order
    std::vector<InstallStatePayload> progress;  // the progress task's, in order
  };

  // Splits the states after settle(): the progress task's are the "Downloading" ones that carry
  // the total.
  Events events(std::uint64_t total) const {
    // The run's own "Downloading" state carries a total of 0, which is what tells it from the
    // progress task's. With a total of 300, a "Downloading" state of 300 goes to `progress`, while
    // one of 0 and every "Installing" state go to `run`. With a total of 0 the two can't be told
    // apart, so everything stays in `run`.
    Events split;
    for (const auto& each : output->states()) {
      const bool from_progress =
          each.state == InstallState::Downloading && each.total_bytes == total && total != 0;
      (from_progress ? split.progress : split.run).push_back(each);
    }
    return split;
  }

  std::string backup_url() const { return site.url("/backup/latest-mac.yml"); }

  // Whether the messages occur in this order among the captured lines of the target.
  bool logged_in_order(const std::vector<std::string>& messages,
                       const std::string& target = "tavrin") const {
    // Other lines may lie between the matches, since each search goes on from where the last one
    // stopped. An empty list of messages counts as found.
    const auto lines = log.messages(target);
    auto at = lines.begin();
    for (const auto& message : messages) {
      // A message ending in "*" matches every line it begins.
      at = std::find_if(at, lines.end(), [&](const std::string& line) {
        return message.ends_with('*') ? line.starts_with(message.substr(0, message.size() - 1))
                                      : line == message;
      });
      // Also reached when the message was logged, but only before the previous match: that is how
      // a wrong order shows.
      if (at == lines.end()) return false;
      // Steps past the matched line, so that one line can't serve two messages and a message
      // listed twice must have been logged twice.
      ++at;
    }
    return true;
  }
};

TEST_F(InstallRunTest, ASuccessfulRunSendsEveryPhaseAndLeavesTheApplicationInstalled) {
  const auto release = publish_release(site, feed_path(), {"fonts", "themes"});
  const std::uint64_t fonts = release.components[0].size;
  const std::uint64_t themes = release.components[1].size;
  // Downloads are weighed against the components and the application together, while the
  // "Installing" states below carry only fonts + themes. The two sums differ by the size of the
  // application's archive.
  const std::uint64_t total = fonts + themes + release.app_archive.size();

  const auto result = run_install(app(backup_url()), output, run_options());
  // Has to come before the states and the log are read, as progress may still be told after
  // run_install has returned.
  settle();
  ASSERT_TRUE(result.has_value()) << result.error().message;

  const auto split = events(total);
  // Exactly these five states, in this order. A component's share is the bytes of the components
  // before it, scaled to 90: with fonts of 100 bytes and themes of 300, fonts starts at 0 and
  // themes at 100 / 400 * 90 = 22.5. The last phase has neither a share nor a total.
  EXPECT_THAT(split.run, ElementsAre(state(InstallState::Parsing, {}, {}, {}),
                                     state(InstallState::Downloading, {}, 0.0, 0),
                                     state(InstallState::Installing, "fonts", 0.0, fonts + themes),
                                     state(InstallState::Installing, "themes",
                                           static_cast<double>(fonts) / (fonts + themes) * 90.0,
                                           fonts + themes),
                                     state(InstallState::Installing, "installer", {}, {})));
  ASSERT_FALSE(split.progress.empty());
  // Equal neighbours are allowed, a step back is not. After the loop `last` holds the final share,
  // which must be exactly 100.
  double last = 0.0;
  for (const auto& each : split.progress) {
    EXPECT_EQ(each.role, std::nullopt);
    // Stops the test here if there is no value, because reading an empty optional on the next line
    // would be undefined.
    ASSERT_TRUE(each.progress.has_value());
    EXPECT_GE(*each.progress, last) << "every download's count only grows";
    last = *each.progress;
  }
  EXPECT_EQ(last, 100.0);

  EXPECT_EQ(read_file(installed_app() / "Contents" / "info.txt"), "release 2.0.0");
  // The whole tree is compared, so a staging folder or an archive left among the components would
  // fail this as well.
  EXPECT_EQ(tree(component_dir()),
            (std::map<std::string, std::string>{{"fonts", "<dir>"},
                                                {"fonts/data.txt", "fonts content"},
                                                {"themes", "<dir>"},
                                                {"themes/data.txt", "themes content"}}));
  const std::string folder = component_dir().string();
  // Compared as text, so the order of the keys and the lack of spaces count too. The paths must be
  // the final folders of the components, not the staging folders they were unpacked into.
  EXPECT_EQ(read_file(app_data() / "componments.json"),
            R"({"fonts":{"role":"fonts","version":"1.0.0","size":)" + std::to_string(fonts) +
                R"(,"md5":")" + release.components[0].md5 + R"(","path":")" + folder +
                R"(/fonts"},"themes":{"role":"themes","version":"1.0.1","size":)" +
                std::to_string(themes) + R"(,"md5":")" + release.components[1].md5 +
                R"(","path":")" + folder + R"(/themes"}})");
  EXPECT_TRUE(tree(cache_dir()).empty()) << "every archive was deleted after unpacking";
  EXPECT_TRUE(osascript_args().empty()) << "no old bundle, no prompt";
  // The staging folder's name ends in a part the test can't foresee, so that line is matched by
  // its beginning through the trailing "*". The other messages must equal their lines in full.
  EXPECT_TRUE(logged_in_order({
      "get config finish, version: 2.0.0",
      "Download finished",
      // The archive unpacks into a staging folder beside the installed bundle.
      R"(run installer: ["x", "-y", "-spd", "-o)" + home.path().string() +
          R"(/Applications/.Strela.installing-*)",
      "command exit status Some(0)",
      // Everything is placed by one commit, the record last.
      "installation journal written: 4 changes",
      "installation committed",
      "write components.json",
      "installer completed",
  }));
  // The archive comes last, after "--": never read as a switch.
  EXPECT_THAT(log.messages("tavrin"),
              ::testing::Contains(::testing::EndsWith(R"(/unpacked/", "--", ")" +
                                                      (cache_dir() / "app.7z").string() + "\"]")));
  // Looks at what the site was really asked for: a needless read of the backup feed would leave no
  // trace in the installed files.
  EXPECT_FALSE(std::ranges::any_of(site.requests(), [](const std::string& target) {
    return target.starts_with("/backup/");
  })) << "the second-choice feed is read only when the first fails";
}

TEST_F(InstallRunTest, TheSecondChoiceFeedAndALocalFeedInstallToo) {
  // The second choice is read only when the configuration host can't be reached.
  const auto release = publish_release(site, feed_path(), {"fonts"});
  // The same feed text under a second address. The files it names are still served by the site, so
  // only the reading of the feed has to fall back.
  site.put("/backup/latest-mac.yml", release.feed);
  const testing::RefusingPort unreachable;
  auto options = run_options();
  // An origin without a path, since the run appends "/config/mac/..." to it.
  options.config_origin = unreachable.url("");
  ASSERT_TRUE(run_install(app(backup_url()), output, options).has_value());
  settle();
  EXPECT_EQ(read_file(installed_app() / "Contents" / "info.txt"), "release 2.0.0");

  // A local feed: the files lie beside it under the names of their addresses.
  std::filesystem::remove_all(home / "Applications");
  // Both places are cleared, so that the checks below can't be met by what the first installation
  // left.
  std::filesystem::remove_all(component_dir());
  const auto local = scratch / "application";
  write_file(local / "app.7z", release.app_archive);
  // Its content differs from the published fonts, so finding "local fonts" afterwards proves that
  // the archive beside the feed was unpacked and not a downloaded one.
  write_file(local / "fonts.7z", make_archive({{"fonts/data.txt", "local fonts"}}));
  write_file(local / "latest-mac.yml", release.feed);
  // A file path in place of an address makes the run use the local feed, although the site still
  // serves the published one.
  ASSERT_TRUE(run_install(app((local / "latest-mac.yml").string()), output, run_options()));
  settle();
  EXPECT_EQ(read_file(installed_app() / "Contents" / "info.txt"), "release 2.0.0");
  EXPECT_EQ(read_file(component_dir() / "fonts" / "data.txt"), "local fonts");
  EXPECT_TRUE(log.contains("offline mode, use local yml " + (local / "latest-mac.yml").string()));
  EXPECT_TRUE(tree(cache_dir()).empty());
}

// With a total of 0 the share is 0 / 0, which is not a number. The run has to get through that,
// and through an empty component list, and still install the application.
TEST_F(InstallRunTest, AnEmptyComponentListAndATotalOfZero) {
  const std::string app_archive = make_archive({{"Strela.app/Contents/info.txt", "empty"}});
  // The archive itself is not empty; only the size the feed claims for it is 0. The digest is the
  // right one, so the installation succeeds.
  site.put("/files/app.7z", app_archive);
  // The feed claims no bytes at all: every progress value is not a number.
  site.put(feed_path(),
           testing::feed_yaml(
               "3.0.0", FileEntry{site.url("/files/app.7z"), sha512_base64(app_archive), 0}, {}));
  ASSERT_TRUE(run_install(app(backup_url()), output, run_options()).has_value());
  settle();

  const auto all = output->states();
  // A progress count the progress task tells only after the downloads ended is dropped, so
  // there may be none between the first "Downloading" and "Installing".
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(all.front(), state(InstallState::Parsing, {}, {}, {}));
  EXPECT_EQ(all[1], state(InstallState::Downloading, {}, 0.0, 0));
  EXPECT_EQ(all.back(), state(InstallState::Installing, "installer", {}, {}));
  // Covers what lies between the two fixed states at the start and the last one. With exactly
  // three states the body never runs.
  for (std::size_t i = 2; i + 1 < all.size(); ++i) {
    // Nothing to weigh: no share (the page gets null).
    EXPECT_EQ(all[i].state, InstallState::Downloading);
    EXPECT_EQ(all[i].role, std::nullopt);
    // Needs std::isnan, because a NaN is not equal even to itself and a comparison with state()
    // could never hold.
    EXPECT_TRUE(all[i].progress.has_value() && std::isnan(*all[i].progress));
    EXPECT_EQ(all[i].total_bytes, 0u);
  }
  // The record is written even when there is nothing to record, as an empty object.
  EXPECT_EQ(read_file(app_data() / "componments.json"), "{}");
  EXPECT_EQ(read_file(installed_app() / "Contents" / "info.txt"), "empty");
}

// Three installations into the same home, each facing an old bundle in the system folder: first
// with the fixture's own options, then with a refused move, then with a refused move and a refused
// deletion.
TEST_F(InstallRunTest, AnOldBundleIsRemovedDirectlyOrWithOnePrompt) {
  publish_release(site, feed_path(), {});
  const auto old_bundle = system_apps / "Strela.app";
  write_file(old_bundle / "Contents" / "old.txt", "old");
  ASSERT_TRUE(run_install(app(backup_url()), output, run_options()).has_value());
  settle();
  EXPECT_FALSE(std::filesystem::exists(old_bundle));
  EXPECT_TRUE(osascript_args().empty());

  // Root may move and delete anything here, so the user's own tries are made to fail: the
  // bundle is moved aside as administrator (one prompt) and deleted after the commit; when the
  // deletion fails too it is retried as administrator.
  for (const bool removal_fails : {false, true}) {
    SCOPED_TRACE(removal_fails ? "the deletion needs the administrator too" : "only the move");
    // Drops the prompts of the pass before, so that osascript_args() gives only those of this one.
    std::filesystem::remove(scratch / "osascript.log");
    write_file(old_bundle / "Contents" / "old.txt", "old");
    int direct_moves = 0;
    std::filesystem::path aside;
    auto options = run_options();
    // Notes where the run wants the bundle to go and then refuses, which sends the run to the
    // administrator's mv with the same two paths. The counter shows that the direct way is tried
    // once and not repeated.
    options.move_old = [&](const std::filesystem::path& from,
                           const std::filesystem::path& to) -> Result<void> {
      EXPECT_EQ(from, old_bundle);
      aside = to;
      ++direct_moves;
      return fail("Permission denied (os error 13)");
    };
    // Must be handed the path the bundle was moved to, not its old place. In the first pass it
    // really deletes, so no second prompt may follow.
    options.remove_old = [&](const std::filesystem::path& path) -> Result<void> {
      EXPECT_EQ(path, aside);
      if (removal_fails) return fail("Permission denied (os error 13)");
      return remove_entry(path);
    };
    ASSERT_TRUE(run_install(app(backup_url()), output, options).has_value());
    settle();
    EXPECT_EQ(direct_moves, 1);
    EXPECT_EQ(aside.parent_path(), old_bundle.parent_path()) << "aside on its own volume";
    EXPECT_THAT(aside.filename().string(), StartsWith(".Strela.installing-"));
    // Every prompt adds two arguments, "-e" and the script: two in the first pass, four in the
    // second. The order matters as well, since the move comes before the deletion.
    std::vector<std::string> prompts = {"-e", "do shell script \"mv '--' '" + old_bundle.string() +
                                                  "' '" + aside.string() +
                                                  "'\" with administrator privileges"};
    if (removal_fails) {
      prompts.insert(prompts.end(), {"-e", "do shell script \"rm '-rf' '" + aside.string() +
                                               "'\" with administrator privileges"});
    }
    EXPECT_EQ(osascript_args(), prompts);
    EXPECT_FALSE(std::filesystem::exists(old_bundle));
    EXPECT_FALSE(staging_left());
    EXPECT_EQ(read_file(installed_app() / "Contents" / "info.txt"), "release 2.0.0");
  }
}

// "pkg.7z" and "PKG.7z" differ only in case, which makes them the same file on a volume that
// ignores case, as macOS volumes do by default. Without separate places one download would
// overwrite the other.
TEST_F(InstallRunTest, DownloadsThatWouldShareAFileNameKeepTheirOwnFiles) {
  const std::string app_archive = make_archive({{"Strela.app/Contents/info.txt", "shared"}});
  const std::string fonts = make_archive({{"fonts/data.txt", "fonts"}});
  const std::string themes = make_archive({{"themes/data.txt", "themes"}});
  site.put("/files/app.7z", app_archive);
  site.put("/one/pkg.7z", fonts);
  site.put("/two/PKG.7z", themes);
  site.put(feed_path(),
           testing::feed_yaml(
               "2.0.0",
               FileEntry{site.url("/files/app.7z"), sha512_base64(app_archive), app_archive.size()},
               {{"fonts", "1", site.url("/one/pkg.7z"), md5_hex(fonts), fonts.size()},
                {"themes", "1", site.url("/two/PKG.7z"), md5_hex(themes), themes.size()}}));
  ASSERT_TRUE(run_install(app(backup_url()), output, run_options()).has_value());
  settle();
  EXPECT_EQ(read_file(component_dir() / "fonts" / "data.txt"), "fonts");
  EXPECT_EQ(read_file(component_dir() / "themes" / "data.txt"), "themes");
  // The second component to claim the name gets a folder called after its role inside the cache,
  // and its file name appears there in lower case.
  EXPECT_TRUE(log.contains("Extracting file: " + (cache_dir() / "themes" / "pkg.7z").string() +
                           " to \"" + component_dir().string() + "\""));
  EXPECT_TRUE(tree(cache_dir()).empty()) << "the extra folder goes once it is empty";
}

TEST_F(InstallRunTest, ARunKeepsToAFewConnectionsOfItsHost) {
  // Nine downloads at once (eight components and the application), slow enough to overlap.
  publish_release(site, feed_path(), {"a", "b", "c", "d", "e", "f", "g", "h"});
  site.set_slow(64, std::chrono::milliseconds(5));
  const auto result = run_install(app(backup_url()), output, run_options());
  settle();
  ASSERT_TRUE(result.has_value()) << result.error().message;
  // One request for the feed and two for each of the nine downloads make 1 + 9 * 2 = 19, so
  // connections have to be shared or reused to stay under the ceiling.
  const auto requests = site.arrivals().size();
  EXPECT_EQ(requests, 1u + 9 * 2) << "the feed, then a probe and one part for each download";
  EXPECT_LE(site.connections(), ConnectionPool::kCeilingPerHost);
  // The lower bound is needed too: a run that fetched one file after another over a single
  // connection would also stay under the ceiling.
  EXPECT_GE(site.connections(), 2u) << "the downloads ran side by side";
}

TEST_F(InstallRunTest, WhileEveryDownloadWaitsOnABusyServerThePageIsToldTheSecondsLeft) {
  publish_release(site, feed_path(), {"a"});
  // Both downloads' first requests are answered busy, asking for two seconds.
  site.busy("/files/app.7z", 1, "2");
  site.busy("/files/a.7z", 1, "2");
  RunOptions options = run_options();
  options.retry = testing::fast_busy_waits(std::chrono::seconds(20));
  const auto result = run_install(app(backup_url()), output, options);
  settle();
  ASSERT_TRUE(result.has_value()) << result.error().message;
  const auto states = output->states();
  const auto waiting =
      std::ranges::find_if(states, [](const auto& each) { return each.retry_in.has_value(); });
  ASSERT_NE(waiting, states.end()) << "both downloads waited at once";
  // Two seconds and up to one more of jitter.
  EXPECT_EQ(waiting->state, InstallState::Downloading);
  // The lower bound leaves room for time that has already passed when the later of the two
  // downloads begins to wait.
  EXPECT_GE(*waiting->retry_in, 1u);
  EXPECT_LE(*waiting->retry_in, 3u);
  // The waiting line ends when a try starts again; nothing is waited on once the run installs.
  const auto last_waiting = std::ranges::find_if(
      states.rbegin(), states.rend(), [](const auto& each) { return each.retry_in.has_value(); });
  // The base() of a reverse iterator points to the element after the one found. With waiting
  // states at 2 and 3 the search stops at 3 and base() is 4, the first state after the waiting;
  // there must be one before it is read below.
  ASSERT_NE(last_waiting.base(), states.end());
  EXPECT_EQ(last_waiting.base()->state, InstallState::Downloading);
  EXPECT_FALSE(last_waiting.base()->retry_in.has_value());
  EXPECT_EQ(states.back().state, InstallState::Installing);
}

}  // namespace
}  // namespace tavrin
