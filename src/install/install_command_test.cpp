/*
 * Drives `install` from outside, mostly by direct calls and once through the command router,
 * against local servers for the feed and the error reports. Gates hold a chosen request back,
 * which fixes the order of things that otherwise race: a second call, a late configuration answer,
 * a retry during a hanging download. The shell is wrapped to note how many reports had arrived
 * when the run ended. Results are read from the `install_finished` payloads, the log, the requests
 * the servers saw and the files on disk.
 */
#include "install/install_command.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

#include "support/install_test_support.hpp"

namespace tavrin {
namespace {

using ::testing::ElementsAre;
using testing::InstallFixture;
using testing::LocalServer;
using testing::publish_release;
using testing::ScopedEnv;
using testing::write_file;

// Holds requests until opened; tells whether one has arrived.
class Gate {
 public:
  void pass() {
    std::unique_lock lock(mutex_);
    arrived_ = true;
    // Both kinds of waiter share one condition variable, so all are woken and each checks its own
    // flag.
    changed_.notify_all();
    // `open_` is not set back, so requests that come after the opening pass straight through.
    changed_.wait(lock, [&] { return open_; });
  }
  bool wait_arrival() {
    std::unique_lock lock(mutex_);
    // Gives up after 30 seconds and returns false, so that a request that doesn't come fails the
    // test instead of hanging it.
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return arrived_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool arrived_ = false;
  bool open_ = false;
};

// The error-report service: its configuration answer names its own upload address.
class ReportService {
 public:
  ReportService()
      : server_([this](httplib::Server& s) {
          // The handlers are set up while `server_` is still being constructed, so the upload
          // address is asked for only when a request arrives.
          s.Get("/bugreport/BugReport.php",
                [this](const httplib::Request&, httplib::Response& res) {
                  if (gate_) gate_->pass();
                  res.set_content(R"({"version":2,"server_url":")" + upload_url() + R"("})",
                                  "application/json");
                });
          s.Post("/upload", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            // A request without an "upload" part is noted too, under an empty name, so `uploads()`
            // counts every post.
            uploads_.push_back(req.has_file("upload") ? req.get_file_value("upload").filename : "");
            res.status = 200;
          });
        }) {}

  std::string config_url() const { return server_.url("/bugreport/BugReport.php"); }
  std::string upload_url() const { return server_.url("/upload"); }
  // Holds the configuration answer until the gate opens.
  void hold(Gate& gate) { gate_ = &gate; }
  std::size_t uploads() const {
    std::lock_guard lock(mutex_);
    return uploads_.size();
  }

 private:
  Gate* gate_ = nullptr;
  mutable std::mutex mutex_;
  std::vector<std::string> uploads_;
  // Declared last, so it is destroyed first, before the mutex and the list its handlers use.
  LocalServer server_;
};

// Notes, when `install_finished` goes out, how many reports had arrived by then.
class WatchedShell final : public Shell {
 public:
  WatchedShell(Shell& inner, const ReportService& reports) : inner_(inner), reports_(reports) {}

  Result<void> open_window(const WindowOptions& options) override {
    return inner_.open_window(options);
  }
  bool has_window(std::string_view label) const override { return inner_.has_window(label); }
  int run() override { return inner_.run(); }
  void emit(std::string_view event, std::string payload_json) override {
    // Counted before the event is passed on, so a report that arrives later can't slip into the
    // number.
    if (event == kInstallFinished) uploads_at_finish.push_back(reports_.uploads());
    inner_.emit(event, std::move(payload_json));
  }
  void eval_script(std::string_view window, std::string script) override {
    inner_.eval_script(window, std::move(script));
  }
  bool wait_for_loads(std::string_view window, std::chrono::milliseconds bound) override {
    return inner_.wait_for_loads(window, bound);
  }
  bool close_window(std::string_view window) override { return inner_.close_window(window); }
  void exit(int code) override { inner_.exit(code); }

  std::vector<std::size_t> uploads_at_finish;

 private:
  // Both are held by reference and must outlive this object.
  Shell& inner_;
  const ReportService& reports_;
};

class InstallCommandTest : public InstallFixture {
 protected:
  InstallOptions options() {
    // Each call builds new options with a fence of their own. Runs that have to wait for one
    // another must therefore share one object, as the retry test does.
    InstallOptions result;
    result.run = run_options();
    result.args = {"tavrin-installer"};
    result.bundle_dir = std::nullopt;
    result.version = "1.2.3";
    result.report_config_url = reports.config_url();
    result.report_timeouts = {std::chrono::seconds(5), std::chrono::seconds(10)};
    result.extractor = testing::kMacOsDir / "7z";
    return result;
  }

  void run(const std::string& feed_url) {
    // `install` returns when the run has ended; `settle` follows before the results are read.
    install(watched, app(feed_url), options());
    settle();
  }

  std::vector<std::string> finished() const { return testing::payloads(shell, kInstallFinished); }

  // Waits until a line with that message has been logged.
  bool wait_for_line(const std::string& message) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!log.contains(message)) {
      // A false result leaves it to the caller to fail the test; the steady clock keeps the limit
      // independent of changes to the system time.
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  std::size_t count(const std::string& prefix) const {
    const auto lines = log.messages("tavrin");
    return static_cast<std::size_t>(std::ranges::count_if(
        lines, [&](const std::string& line) { return line.starts_with(prefix); }));
  }

  // The feed address the page passes in. publish_release puts its feed at feed_path() instead, so
  // this one answers only if a test serves it.
  std::string page_feed() const { return site.url("/page/latest-mac.yml"); }

  ReportService reports;
  // Comes after `reports`, to which it keeps a reference.
  WatchedShell watched{shell, reports};
};

const char* const kSuccess = R"({"error":false,"message":null,"cause":null})";
const char* const kFeedFailure =
    R"({"error":true,"message":"Failed to parse yml","cause":{"code":"not-found","missing_bytes":null}})";

TEST_F(InstallCommandTest, TwoCallsAtOnceMakeOneRun) {
  publish_release(site, feed_path(), {});
  Gate feed_gate;
  // Holds the first run inside its feed request, so that it is certainly still running when the
  // second call is made.
  site.before(feed_path(), [&] { feed_gate.pass(); });
  CommandRouter router;
  register_install_command(router, watched, options());
  const nlohmann::json args = {{"name", "Strela"},       {"appId", "com.example.app"},
                               {"feedUrl", page_feed()}, {"business", "video"},
                               {"product", "strela"},    {"brand", "velmora"}};
  auto call = [&] {
    // Shared because the reply callback may be copied, which a promise can't be.
    auto reply = std::make_shared<std::promise<CommandReply>>();
    auto future = reply->get_future();
    router.dispatch("install", args, [reply](CommandReply r) { reply->set_value(std::move(r)); });
    return future;
  };

  auto first = call();
  ASSERT_TRUE(feed_gate.wait_arrival());
  auto second = call();
  ASSERT_EQ(second.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(second.get(), nlohmann::json(nullptr)) << "answered at once while the first runs";
  // A wait of zero only asks for the state: the first call must still be unanswered, or the second
  // proved nothing.
  EXPECT_EQ(first.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  feed_gate.open();
  EXPECT_EQ(first.get(), nlohmann::json(nullptr));
  settle();

  EXPECT_THAT(finished(), ElementsAre(kSuccess));
  // The second call must return before it logs its line, so the count stays at one.
  EXPECT_EQ(count("install video/strela/velmora"), 1u);
  EXPECT_FALSE(RUNNING_INSTALL);
}

TEST_F(InstallCommandTest, FeedUrlFromTheEnvironmentIsShownAndUsedAndTheAppOpened) {
  const auto release = publish_release(site, feed_path(), {"fonts"});
  site.put("/env/latest-mac.yml", release.feed);
  // Takes the place of the address the page passes, which is not served here.
  const ScopedEnv feed_env("FEED_URL", site.url("/env/latest-mac.yml"));
  const testing::RefusingPort unreachable;
  auto opts = options();
  opts.run.config_origin = unreachable.url("");  // so that the second choice is read
  install(watched, app(page_feed()), opts);
  settle();

  EXPECT_TRUE(log.contains("install video/strela/velmora, name: Strela, com.example.app, feed " +
                           site.url("/env/latest-mac.yml")));
  const auto requests = site.requests();
  // The log line alone would show the choice; the request proves that the feed was really read
  // from there.
  EXPECT_NE(std::ranges::find(requests, "/env/latest-mac.yml"), requests.end());
  EXPECT_THAT(finished(), ElementsAre(kSuccess));
  EXPECT_THAT(open_args(), ElementsAre(installed_app().string()));
  EXPECT_TRUE(std::filesystem::exists(installed_app() / "Contents" / "info.txt"));
}

TEST_F(InstallCommandTest, AFailureBeforeTheReportUrlIsKnownMakesNoReport) {
  Gate config_gate;
  // In place before the run starts, since `install` asks for the configuration straight away.
  reports.hold(config_gate);
  run(page_feed());  // nothing is served: the feed can't be read
  EXPECT_THAT(finished(), ElementsAre(kFeedFailure));
  EXPECT_TRUE(log.contains("failed to install app: Failed to parse yml"));
  EXPECT_EQ(count("report error to"), 0u);
  EXPECT_TRUE(open_args().empty());

  // Also frees the server's handler, which is waiting inside this gate.
  config_gate.open();
  // Waits until the answer has been taken in; without this the zero below would hold simply
  // because it was checked too early.
  ASSERT_TRUE(wait_for_line("success get bug report config"));
  EXPECT_EQ(reports.uploads(), 0u) << "a late configuration answer changes nothing";
}

TEST_F(InstallCommandTest, AFailureAfterTheReportUrlIsKnownIsReportedBeforeTheRunEnds) {
  write_file(home / "Library" / "Logs" / "com.example.app.installer" / "Strela Installer.log",
             "earlier lines\n");
  // The feed answers (with an error page) only once the report URL has been stored.
  site.before(feed_path(), [&] { wait_for_line("success get bug report config"); });
  run(page_feed());

  EXPECT_THAT(finished(), ElementsAre(kFeedFailure));
  EXPECT_EQ(reports.uploads(), 1u);
  // One event went out, and the one report was already there.
  EXPECT_THAT(watched.uploads_at_finish, ElementsAre(1u)) << "sent after the upload ended";
  const auto lines = log.lines();
  // Gives the index of the first line holding the text, or the number of lines when none does.
  // Each comparison below therefore also proves that its left-hand line exists, and the last one
  // covers the final line of the chain.
  const auto at = [&](const std::string& text) {
    return std::ranges::find_if(
               lines,
               [&](const std::string& line) { return line.find(text) != std::string::npos; }) -
           lines.begin();
  };
  const auto report_line = at("[INFO][tavrin] report error to " + reports.upload_url());
  EXPECT_LT(at("[ERROR][tavrin] failed to install app: Failed to parse yml"), report_line);
  EXPECT_LT(report_line, at("[INFO][tavrin::report] log path is "));
  EXPECT_LT(at("[INFO][tavrin::report] log path is "),
            at("[INFO][tavrin::report] report data sent successfully!"));
  EXPECT_LT(at("[INFO][tavrin::report] report data sent successfully!"),
            static_cast<std::ptrdiff_t>(lines.size()));
}

TEST_F(InstallCommandTest, ARetryAfterAFailureStartsANewRun) {
  run(page_feed());
  // The release appears only between the two runs, so the first must fail and the second can
  // succeed.
  publish_release(site, feed_path(), {});
  run(page_feed());
  EXPECT_THAT(finished(), ElementsAre(kFeedFailure, kSuccess));
  EXPECT_EQ(count("install video/strela/velmora"), 2u);
  EXPECT_THAT(open_args(), ElementsAre(installed_app().string()));
}

TEST_F(InstallCommandTest, ARetryWaitsUntilTheFailedRunsDownloadsHaveEnded) {
  publish_release(site, feed_path(), {"fonts"});
  Gate first_archive;
  site.before("/files/app.7z", [&] { first_archive.pass(); });
  // One object for both runs, so that the retry waits on the very fence that the first run's
  // downloads are counted on.
  InstallOptions shared = options();
  // Atomic because components may be downloaded on other threads than the test's.
  std::atomic<int> fonts_tries{0};
  shared.run.download_component = [&](Component component, const std::filesystem::path& dir,
                                      const std::string& feed_url,
                                      Sender<ProgressMessage> progress) {
    // The counter moves only for "fonts": its first try throws and ends the first run, and its
    // second, in the retry, goes through to the real download.
    if (component.role == "fonts" && ++fonts_tries == 1) throw std::runtime_error("lost the disk");
    return download_componment(std::move(component), dir, feed_url, std::move(progress));
  };

  // The first run fails while its application download still hangs.
  install(watched, app(page_feed()), shared);
  ASSERT_TRUE(first_archive.wait_arrival());
  // Runs on a thread of its own, because the retry blocks until the gate is opened further down.
  auto retry = std::async(std::launch::async, [&] { install(watched, app(page_feed()), shared); });
  ASSERT_TRUE(wait_for_line("waiting for the downloads of the earlier run to end"));
  EXPECT_EQ(count("start download component"), 1u) << "only the first run's archive has started";

  first_archive.open();
  // Waits for the retry to end and passes on an exception from it, if there was one.
  retry.get();
  settle();
  EXPECT_THAT(
      finished(),
      ElementsAre(
          R"({"error":true,"message":"task failed: lost the disk","cause":{"code":"other","missing_bytes":null}})",
          kSuccess));
  // The retry's downloads began only after the earlier one had ended.
  const auto lines = log.messages("tavrin");
  const auto first_end = std::ranges::find(lines, "end download component installer");
  // The first match belongs to the failed run, so the search goes on to the second, the retry's.
  const auto retry_start =
      std::find_if(lines.begin(), lines.end(), [&, seen = 0](const auto& line) mutable {
        return line.starts_with("start download component installer") && ++seen == 2;
      });
  ASSERT_NE(first_end, lines.end());
  ASSERT_NE(retry_start, lines.end());
  EXPECT_LT(first_end - lines.begin(), retry_start - lines.begin());
  EXPECT_EQ(testing::read_file(installed_app() / "Contents" / "info.txt"), "release 2.0.0");
}

TEST_F(InstallCommandTest, AnUnsafeNameEndsTheRunBeforeAnyFolderIsTouched) {
  publish_release(site, feed_path(), {});
  auto request = app(page_feed());
  // Used as a folder name, this would lead out of the folder it is joined to.
  request.name = "../../Strela";
  install(watched, request, options());
  settle();
  EXPECT_THAT(
      finished(),
      ElementsAre(
          R"({"error":true,"message":"unsafe name \"../../Strela\": it must be a single file name","cause":{"code":"other","missing_bytes":null}})"));
  EXPECT_FALSE(std::filesystem::exists(home / "Library" / "Application Support"));
  // The run is refused before it reports any progress to the page.
  EXPECT_EQ(testing::payloads(shell, kInstallStateChanged).size(), 0u);
}

TEST_F(InstallCommandTest, WhateverEscapesTheRunStillEndsItWithInstallFinished) {
  publish_release(site, feed_path(), {});
  // Without an old copy there would be nothing to move, and the throwing function below would not
  // be called.
  write_file(system_apps / "Strela.app" / "old.txt", "old");
  auto opts = options();
  opts.run.move_old = [](const std::filesystem::path&,
                         const std::filesystem::path&) -> Result<void> {
    // Thrown inside the run and caught in guarded_run, which puts "task failed: " before the text.
    throw std::runtime_error("remover broke");
  };
  install(watched, app(page_feed()), opts);
  settle();
  EXPECT_THAT(
      finished(),
      ElementsAre(
          R"({"error":true,"message":"task failed: remover broke","cause":{"code":"other","missing_bytes":null}})"));
  // The flag must be cleared on this path too, or later calls would return without doing anything.
  EXPECT_FALSE(RUNNING_INSTALL) << "a retry can start";
}

}  // namespace
}  // namespace tavrin
