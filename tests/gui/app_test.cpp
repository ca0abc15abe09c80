// Starts the installer executable of the test bundle (under Xvfb, see CMakeLists.txt), which has
// the bridge test page built in as its installer page, with a fresh home folder, and drives it
// through that page.
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "app_process.hpp"
#include "support/local_server.hpp"
#include "support/temp_dir.hpp"
#include "util/install_paths.hpp"
#include "x11_windows.hpp"

namespace tavrin::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::filesystem::path kExecutable = TAVRIN_EXECUTABLE_PATH;
const std::string kProductName = TAVRIN_PRODUCT_NAME;
constexpr auto kStartLimit = 60s;  // WebKit's first start on a busy machine can be slow

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The message of each log line: the text after "][tavrin] ".
std::vector<std::string> messages_of(const std::string& text) {
  std::vector<std::string> messages;
  for (const auto& line : lines_of(text)) {
    const auto at = line.find("][tavrin] ");
    if (at != std::string::npos) messages.push_back(line.substr(at + 10));
  }
  return messages;
}

// The reply that the test page logged for a probe ("probe {name} {outcome}").
std::string probe_outcome(const std::string& output, const std::string& name) {
  const std::string head = "probe " + name + " ";
  for (const auto& message : messages_of(output)) {
    if (message.starts_with(head)) return message.substr(head.size());
  }
  return "(no outcome)";
}

// A GTK setting that does not exist: GTK warns about it while it starts.
constexpr const char* kUnknownGtkSetting = "gtk-tavrin-no-such-setting";

class InstallerAppTest : public ::testing::Test {
 protected:
  InstallerAppTest() {
    // write_extra_app_info writes only into data folders the installation made.
    std::filesystem::create_directories(data_folder("shell-test"));
    std::filesystem::create_directories(data_folder("shell-test-empty"));
    write_file(gtk_settings(), fmt::format("[Settings]\n{}=1\n", kUnknownGtkSetting));
  }

  std::unique_ptr<AppProcess> start(std::optional<std::string> trace_url) {
    return std::make_unique<AppProcess>(
        kExecutable, AppProcess::EnvChanges{{"HOME", home.path().string()},
                                            {"XDG_CONFIG_HOME", config_folder().string()},
                                            {"TRACE_URL", std::move(trace_url)},
                                            {"WAYLAND_DISPLAY", std::nullopt}});
  }

  std::filesystem::path config_folder() const { return home.path() / ".config"; }
  std::filesystem::path gtk_settings() const {
    return config_folder() / "gtk-3.0" / "settings.ini";
  }

  std::filesystem::path data_folder(const std::string& name) const {
    return home.path() / "Library" / "Application Support" / name;
  }
  std::filesystem::path log_file() const {
    return InstallPaths(home.path(), TAVRIN_SETTING_NAME, TAVRIN_SETTING_APPID).log_file();
  }

  TempDir home;
  XDisplay x;
};

TEST_F(InstallerAppTest, OpensOneWindowAndAnswersThePageThenQuitsWhenAsked) {
  auto app = start(std::nullopt);
  ASSERT_TRUE(app->wait_for_log("probe done", kStartLimit)) << app->standard_error();

  // The main window as the start-up configuration describes it; the tracer window is never
  // shown.
  const auto windows = x.viewable_windows_of(app->pid());
  ASSERT_EQ(windows.size(), 1u);
  const XWindow& main = windows[0];
  x.watch(main.id);
  EXPECT_EQ(main.title, kProductName);
  EXPECT_EQ(main.width, 586);
  EXPECT_EQ(main.height, 380);
  const auto screen = x.screen();
  EXPECT_NEAR(main.x, (screen.width - 586) / 2, 1);
  EXPECT_NEAR(main.y, (screen.height - 380) / 2, 1);

  // Every command with right, missing and mistyped arguments, and an unknown name.
  const std::string output = app->standard_output();
  const std::pair<const char*, const char*> probes[] = {
      {"log", "ok null"},
      {"log-missing", "error invalid args for command log: missing required key message"},
      {"log-mistyped", "error invalid args for command log: key message must be a string"},
      {"log-not-object", "error invalid args for command log: arguments must be an object"},
      {"init", R"(ok "{\"env\":{\"traceURL\":\"\"}}")"},
      {"init-mistyped", "error invalid args for command init: arguments must be an object"},
      {"tracer-missing",
       "error invalid args for command post_state_to_tracer: missing required key url"},
      {"tracer-mistyped",
       "error invalid args for command post_state_to_tracer: key url must be a string"},
      {"extra-empty", "ok null"},
      {"extra-braces", "ok null"},
      {"extra-missing",
       "error invalid args for command write_extra_app_info: missing required key info"},
      {"extra-mistyped",
       "error invalid args for command write_extra_app_info: key info must be a string"},
      {"unknown", "error command no_such_command not found"},
      {"size-bad", "error window width 0 is out of range"},
      {"asset-missing", R"(ok "404 text/plain 9")"},
  };
  for (const auto& [name, outcome] : probes)
    EXPECT_EQ(probe_outcome(output, name), outcome) << name;
  const auto trace_page = read_file(std::filesystem::path(TAVRIN_PAGES_DIR) / "public/trace.html");
  EXPECT_EQ(probe_outcome(output, "asset-trace"),
            fmt::format(R"(ok "200 text/html {}")", trace_page.size()));

  // The commands' own lines; the failed calls wrote none.
  const auto messages = messages_of(output);
  const std::vector<std::string> command_lines = {
      "hello from the test page", "start init installer app, ", "write_extra_app_info {}"};
  std::vector<std::string> seen;
  for (const auto& message : messages) {
    if (!message.starts_with("probe ") && !message.starts_with("event ")) seen.push_back(message);
  }
  EXPECT_EQ(seen, command_lines);

  // "" writes nothing; "{}" a two-byte file.
  EXPECT_FALSE(std::filesystem::exists(data_folder("shell-test-empty") / "app-extra-info.json"));
  EXPECT_EQ(read_file(data_folder("shell-test") / "app-extra-info.json"), "{}");

  // A close request goes to the page, which keeps the window open: a second request still
  // reaches the page there (the first, had it closed the window, would have been handled
  // before it), and this one calls quit_app.
  x.request_close(main.id);
  ASSERT_TRUE(app->wait_for_log("close requested 1", 20s));
  x.request_close(main.id);
  ASSERT_TRUE(app->wait_for_log("close requested 2", 20s));

  // quit_app: the window goes at once, the program 1.5 s after the call.
  ASSERT_TRUE(app->wait_for_log("quit app", 20s));
  const auto called = std::chrono::steady_clock::now();
  ASSERT_TRUE(x.wait_until_destroyed(main.id, 10s));
  EXPECT_TRUE(app->running());
  const auto code = app->wait_for_exit(20s);
  const auto waited = std::chrono::steady_clock::now() - called;
  EXPECT_EQ(code, 0) << app->standard_error();
  // The log line is seen a little after the call; so 1.5 s less that delay at least.
  fmt::print("quit_app: the program ended {} ms after the call was logged\n",
             std::chrono::duration_cast<std::chrono::milliseconds>(waited).count());
  EXPECT_GE(waited, 1400ms);
  EXPECT_LE(waited, 5s);

  // The log file got every line, in the line format, the libraries' own included: GTK's
  // warning about the unknown setting is there, not on standard error.
  const auto log_text = read_file(log_file());
  EXPECT_EQ(log_text, app->standard_output());
  const std::regex line_format(
      R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[(ERROR|WARN|INFO|DEBUG|TRACE)\]\[[^\]]+\] .*)");
  const auto log_lines = lines_of(log_text);
  ASSERT_FALSE(log_lines.empty());
  for (const auto& line : log_lines) EXPECT_TRUE(std::regex_match(line, line_format)) << line;
  const std::string gtk_warning =
      fmt::format("[WARN][Gtk] Unknown key {} in {}", kUnknownGtkSetting, gtk_settings().string());
  EXPECT_EQ(std::ranges::count_if(
                log_lines, [&](const std::string& line) { return line.substr(22) == gtk_warning; }),
            1)
      << log_text;
  EXPECT_EQ(app->standard_error().find(kUnknownGtkSetting), std::string::npos)
      << app->standard_error();
  EXPECT_TRUE(log_text.ends_with("[INFO][tavrin] quit app\n"));
}

// The tracking page that the test page sends the tracer window to: it looks for a way to call
// commands, tries one and reports what happened.
constexpr const char* kRemotePage = R"(<!DOCTYPE html><html><body><script>
const report = (what) => fetch('/report?' + encodeURIComponent(what));
const shell = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tavrin;
if (!shell) {
  report('no handler (' + typeof (window.webkit && window.webkit.messageHandlers) + ')');
} else {
  shell.postMessage(JSON.stringify({ cmd: 'log', args: { message: 'REMOTE-MARKER' } }))
    .then(() => report('invoked'), (e) => report('refused ' + e));
}
</script></body></html>)";

struct TrackerServer {
  TrackerServer()
      : server([this](httplib::Server& http) {
          http.Get("/report", [this](const httplib::Request& request, httplib::Response& response) {
            {
              std::lock_guard lock(mutex);
              reports.push_back(request.target);
            }
            reported.notify_all();
            // A closed connection lets the server stop without waiting out keep-alive.
            response.set_header("Connection", "close");
            response.set_content("", "text/plain");
          });
          http.Get(R"(/trace/.*)",
                   [this](const httplib::Request& request, httplib::Response& response) {
                     std::lock_guard lock(mutex);
                     targets.push_back(request.target);
                     response.set_header("Connection", "close");
                     response.set_content(kRemotePage, "text/html");
                   });
        }) {}

  std::vector<std::string> wait_for_reports(std::chrono::seconds limit) {
    std::unique_lock lock(mutex);
    reported.wait_for(lock, limit, [this] { return !reports.empty(); });
    return reports;
  }
  std::vector<std::string> received() {
    std::lock_guard lock(mutex);
    return targets;
  }

  std::mutex mutex;
  std::condition_variable reported;
  std::vector<std::string> targets;
  std::vector<std::string> reports;
  LocalServer server;
};

TEST_F(InstallerAppTest, TraceUrlReachesThePageAndTheTracerWindowWhichCanCallNothing) {
  struct Case {
    std::string path;      // of TRACE_URL on the local server
    std::string received;  // the request target the tracer window sends
  };
  const Case cases[] = {
      // Exactly the URL: a single quote stays in the path.
      {"/trace/it's-here?state=Parsing&nocache=1", "/trace/it's-here?state=Parsing&nocache=1"},
      // A double quote is escaped in init's JSON and stays inside the script's string; the
      // browser sends it percent-encoded, as it does in any URL path.
      {"/trace/say-\"hi\"?state=Parsing", "/trace/say-%22hi%22?state=Parsing"},
  };
  for (const auto& c : cases) {
    TrackerServer tracker;
    const std::string trace_url = tracker.server.url(c.path);
    auto app = start(trace_url);
    ASSERT_TRUE(app->wait_for_log("probe done", kStartLimit)) << app->standard_error();
    const std::string output = app->standard_output();

    // init replies valid JSON holding the value unchanged.
    const std::string init = probe_outcome(output, "init");
    ASSERT_TRUE(init.starts_with("ok ")) << init;
    const auto reply = json::parse(init.substr(3));
    ASSERT_TRUE(reply.is_string());
    EXPECT_EQ(json::parse(reply.get<std::string>()), (json{{"env", {{"traceURL", trace_url}}}}));
    EXPECT_TRUE(has_log_message(output, "start init installer app, " + trace_url));

    EXPECT_EQ(probe_outcome(output, "tracer"), "ok null");
    EXPECT_TRUE(has_log_message(output, "postStateToTracker " + trace_url));

    // The remote page in the tracer window finds nothing to call.
    const auto reports = tracker.wait_for_reports(30s);
    ASSERT_EQ(reports.size(), 1u) << c.path;
    EXPECT_TRUE(reports[0].starts_with("/report?no%20handler")) << reports[0];
    EXPECT_EQ(tracker.received(), std::vector<std::string>{c.received});
    EXPECT_FALSE(has_log_message(app->standard_output(), "REMOTE-MARKER"));

    // Navigated, the tracer window is still hidden.
    EXPECT_EQ(x.viewable_windows_of(app->pid()).size(), 1u);
  }
}

TEST_F(InstallerAppTest, WithoutADisplayStopsWithAFatalMessage) {
  AppProcess app(kExecutable, {{"HOME", home.path().string()},
                               {"DISPLAY", std::nullopt},
                               {"WAYLAND_DISPLAY", std::nullopt}});
  const auto code = app.wait_for_exit(30s);
  ASSERT_TRUE(code.has_value());
  EXPECT_NE(*code, 0);
  EXPECT_TRUE(app.standard_error().starts_with("fatal: ")) << app.standard_error();
}

}  // namespace
}  // namespace tavrin::testing
