// The WebKitGTK shell in this process, on the pages built into the program.
#include "shell/gtk_shell.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/local_server.hpp"
#include "support/log_capture.hpp"
#include "x11_windows.hpp"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// A router whose only command, `log`, records its messages.
class RecordingRouter {
 public:
  // The handler records under the lock because messages() is also read from other threads, as
  // on_page does on a server's thread.
  RecordingRouter() {
    router.add_sync("log", {{"message"}, [this](const CommandArgs& args) -> CommandReply {
                              std::lock_guard lock(mutex_);
                              messages_.push_back(args.text("message"));
                              return json(nullptr);
                            }});
  }
  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  bool logged(const std::string& message) const {
    const auto all = messages();
    return std::ranges::find(all, message) != all.end();
  }

  CommandRouter router;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
};

class GtkShellTest : public ::testing::Test {
 protected:
  GtkShellTest() {
    auto created = GtkShell::create(recorder.router);
    // ASSERT_TRUE can't be used in a constructor; an exception fails the test with the shell's own
    // message.
    if (!created) throw std::runtime_error(created.error().message);
    shell = std::move(*created);
  }

  void open(WindowOptions options) {
    const auto opened = shell->open_window(options);
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
  }
  void open_test_page() {
    open({.label = "main",
          .page = "index.html",
          .title = "shell test",
          .width = 586,
          .height = 380,
          .resizable = false,
          .commands = true});
  }

  // Runs the event loop until the condition holds; false when the limit passed first.
  bool run_until(std::function<bool()> done, std::chrono::seconds limit = 60s) {
    // A 20 ms timer inside the shell's loop polls the condition, so it is evaluated on the loop's
    // thread. When it holds or the time is up, the timer asks the shell to exit and run() below
    // returns; the shell can be run again afterwards. GLib's clock counts microseconds: a limit of
    // 60 s adds 60,000,000.
    struct Watch {
      GtkShell* shell;
      std::function<bool()> done;
      gint64 deadline;
      bool met = false;
      bool finished = false;
    } watch{shell.get(), std::move(done),
            g_get_monotonic_time() + limit.count() * G_TIME_SPAN_SECOND};
    const guint source = g_timeout_add(
        20,
        [](gpointer data) -> gboolean {
          auto& watch = *static_cast<Watch*>(data);
          watch.met = watch.done();
          // The condition is tested before the clock, so one that has come true by the last tick
          // still counts.
          if (!watch.met && g_get_monotonic_time() < watch.deadline) return G_SOURCE_CONTINUE;
          watch.finished = true;
          watch.shell->exit(0);
          return G_SOURCE_REMOVE;
        },
        &watch);
    shell->run();
    // watch lives in this stack frame; a timer left behind would use it after the return, when the
    // loop next runs.
    if (!watch.finished) g_source_remove(source);  // the loop ended for another reason
    return watch.met;
  }

  // Declared before shell, so the router the shell was created with outlives it.
  RecordingRouter recorder;
  std::unique_ptr<GtkShell> shell;
};

// Three threads send 40 events each and the test's own thread 20; with install_finished that makes
// 141, which the page has to log back in the order sent.
TEST_F(GtkShellTest, EventsFromAnyThreadReachThePageInSendOrder) {
  open_test_page();
  ASSERT_TRUE(run_until([&] { return recorder.logged("probe done"); }));

  std::mutex send_mutex;
  std::vector<std::string> sent;
  auto send = [&](int sender, int n) {
    std::lock_guard lock(send_mutex);  // the send order is the order of these calls
    const std::string payload = json{{"sender", sender}, {"n", n}}.dump();
    sent.push_back("event install_state_changed " + payload);
    shell->emit("install_state_changed", payload);
  };
  std::vector<std::thread> senders;
  for (int sender = 1; sender <= 3; ++sender) {
    senders.emplace_back([&, sender] {
      for (int n = 0; n < 40; ++n) send(sender, n);
    });
  }
  for (int n = 0; n < 20; ++n) send(0, n);
  for (auto& thread : senders) thread.join();
  {
    std::lock_guard lock(send_mutex);
    sent.push_back(R"(event install_finished {"error":false,"message":null})");
    shell->emit("install_finished", R"({"error":false,"message":null})");
  }

  auto received = [&] {
    std::vector<std::string> events;
    for (const auto& message : recorder.messages()) {
      if (message.starts_with("event ")) events.push_back(message);
    }
    return events;
  };
  ASSERT_TRUE(run_until([&] { return received().size() >= sent.size(); }));
  EXPECT_EQ(received(), sent);
}

TEST_F(GtkShellTest, PageSetsItsInnerSize) {
  open_test_page();
  ASSERT_TRUE(run_until([&] { return recorder.logged("probe done"); }));
  // b_done() without an argument logs "resized ok"; a rejected promise logs its error instead, and
  // the wait below then fails at its limit.
  shell->eval_script("main",
                     "import('/bridge.js').then((b) => b.setInnerSize(588, 388))"
                     ".then(() => b_done(), (e) => b_done(e));"
                     "function b_done(e) { import('/bridge.js').then((b) => "
                     "b.invoke('log', { message: 'resized ' + (e || 'ok') })); }");
  ASSERT_TRUE(run_until([&] { return recorder.logged("resized ok"); }));

  testing::XDisplay x;
  std::vector<testing::XWindow> windows;
  // The page's promise may settle before the X server shows the new size, so the size is polled
  // too. windows is kept outside the condition for the failure text.
  ASSERT_TRUE(run_until(
      [&] {
        windows = x.viewable_windows_of(getpid());
        return windows.size() == 1 && windows[0].width == 588 && windows[0].height == 388;
      },
      20s))
      << (windows.empty() ? 0 : windows[0].width) << "x"
      << (windows.empty() ? 0 : windows[0].height);
}

// A page that is not one of the installer's own tries to call a command and to receive events.
constexpr const char* kRemotePage = R"(<!DOCTYPE html><html><body><script>
const report = (what) => fetch('/report?' + encodeURIComponent(what));
window.__TAVRIN_BRIDGE__ = { dispatch: (e) => report('event ' + e), requestClose: () => true };
const shell = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tavrin;
if (shell) {
  shell.postMessage(JSON.stringify({ cmd: 'log', args: { message: 'REMOTE-MARKER' } }))
    .then(() => report('invoked'), (e) => report('refused ' + e));
} else {
  report('no handler');
}
</script></body></html>)";

// A local site with a page that isn't the installer's. The page reports by requesting /report, and
// the request target is stored still percent-encoded, so "no handler" is compared as
// "/report?no%20handler". The handlers run on the server's side while the test reads the list,
// hence the lock.
struct RemoteSite {
  RemoteSite()
      : server([this](httplib::Server& http) {
          http.Get("/remote.html", [this](const httplib::Request&, httplib::Response& response) {
            if (on_page) on_page();
            // A closed connection lets the server stop without waiting out keep-alive.
            response.set_header("Connection", "close");
            response.set_content(kRemotePage, "text/html");
          });
          http.Get("/report", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex);
            reports.push_back(request.target);
            response.set_header("Connection", "close");
            response.set_content("", "text/plain");
          });
        }) {}
  std::vector<std::string> received() {
    std::lock_guard lock(mutex);
    return reports;
  }
  bool received(const std::string& target) {
    const auto all = received();
    return std::ranges::find(all, target) != all.end();
  }

  std::function<void()> on_page;  // set before a window asks for the page
  std::mutex mutex;
  std::vector<std::string> reports;
  // Last, so it stops before the members its handlers use are destroyed.
  testing::LocalServer server;
};

// The window itself has commands, so the page finds the handler and posts to it; the refusal is
// about which page is loaded, and the message must not get as far as the router.
TEST_F(GtkShellTest, RemotePageInTheCommandWindowIsRefused) {
  RemoteSite site;
  testing::LogCapture log;
  open({.label = "main", .page = site.server.url("/remote.html"), .commands = true});
  ASSERT_TRUE(run_until([&] { return !site.received().empty(); }));
  EXPECT_EQ(site.received(),
            std::vector<std::string>{"/report?refused%20Error%3A%20commands%20are%20not%20"
                                     "available%20to%20this%20page"});
  EXPECT_TRUE(recorder.messages().empty());
  EXPECT_TRUE(log.contains("refused a call from the page " + site.server.url("/remote.html")));
}

// The remote page defines a bridge whose dispatch reports what it is given, so an event delivered
// to that window would show up at the site.
TEST_F(GtkShellTest, RemotePageGetsNoEvents) {
  RemoteSite site;
  open_test_page();
  open({.label = "other", .page = site.server.url("/remote.html"), .visible = false});
  ASSERT_TRUE(run_until([&] { return recorder.logged("probe done") && !site.received().empty(); }));
  EXPECT_EQ(site.received(), std::vector<std::string>{"/report?no%20handler"});

  shell->emit("install_finished", R"({"error":true,"message":"x"})");
  // Scripts reach a window in order: once this one has run, the event has had its chance.
  shell->eval_script("other", "report('after')");
  ASSERT_TRUE(run_until([&] { return site.received("/report?after"); }));
  // The installer's own page does get the event, so silence at the site can't mean that nothing
  // was sent.
  ASSERT_TRUE(run_until(
      [&] { return recorder.logged(R"(event install_finished {"error":true,"message":"x"})"); }));
  EXPECT_FALSE(site.received("/report?event%20install_finished"));
}

// A hidden window on the remote page that loads after the main window's page.
WindowOptions window_after_main(const RemoteSite& site) {
  // Without commands the page finds no handler, so its own first report is "no handler".
  return {.label = "later",
          .page = site.server.url("/remote.html"),
          .visible = false,
          .load_after = "main"};
}

// A page whose answer waits until the test lets it go.
class HeldPage {
 public:
  HeldPage()
      : server([this](httplib::Server& http) {
          http.Get("/held.html", [this](const httplib::Request&, httplib::Response& response) {
            std::unique_lock lock(mutex_);
            // The flag is tested under the lock, so a let_go() that came before the request isn't
            // missed, and requests after it are answered at once. The 30 s bound frees the
            // server's thread if nobody lets go.
            released_.wait_for(lock, 30s, [this] { return let_go_; });
            response.set_header("Connection", "close");
            response.set_content("<!DOCTYPE html><html><body>held</body></html>", "text/html");
          });
        }) {}
  // Members are destroyed after this body, so a held answer is released before the server has to
  // stop.
  ~HeldPage() { let_go(); }
  void let_go() {
    std::lock_guard lock(mutex_);
    let_go_ = true;
    released_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool let_go_ = false;

 public:
  testing::LocalServer server;  // last: its thread stops before the members above end
};

TEST_F(GtkShellTest, AWindowThatLoadsAfterAnotherWaitsForItsPageAndKeepsItsScripts) {
  RemoteSite site;
  HeldPage first;
  open({.label = "main", .page = first.server.url("/held.html")});
  open(window_after_main(site));
  // report() is defined by a page that hasn't loaded yet, so both scripts must be kept until it
  // has; run now, they would find no such function.
  shell->eval_script("later", "report('first script')");
  shell->eval_script("later", "report('second script')");
  // While the first page is held, the second is not even asked for.
  run_until([] { return false; }, 1s);
  EXPECT_TRUE(site.received().empty());

  first.let_go();
  ASSERT_TRUE(run_until([&] { return site.received().size() >= 3; }));
  EXPECT_EQ(site.received(),
            (std::vector<std::string>{"/report?no%20handler", "/report?first%20script",
                                      "/report?second%20script"}));
  // Later scripts keep their place behind them.
  shell->eval_script("later", "report('third script')");
  EXPECT_TRUE(run_until([&] { return site.received("/report?third%20script"); }));
}

// The tracer's case: each phase sends the window to a tracking address, and no address may be
// lost because the one after it came before the page had loaded.
TEST_F(GtkShellTest, NavigationsSentBeforeAWaitingPageHasLoadedEachReachTheirAddress) {
  RemoteSite site;
  HeldPage first;
  open({.label = "main", .page = first.server.url("/held.html")});
  open(window_after_main(site));
  for (const std::string state : {"parsing", "downloading", "installing"}) {
    // Each script carries a full address because the first navigation replaces the page that
    // defined report(), while location.replace works on whatever page is there.
    shell->eval_script("later", "location.replace('" + site.server.url("/report?") + state + "');");
  }
  first.let_go();
  // Waiting for the last address and then comparing the whole list shows one that was skipped on
  // the way.
  ASSERT_TRUE(run_until([&] { return site.received("/report?installing"); }));
  EXPECT_EQ(site.received(),
            (std::vector<std::string>{"/report?no%20handler", "/report?parsing",
                                      "/report?downloading", "/report?installing"}));
}

// What quit_app waits for: the tracer's last navigation loads before the program ends, unless
// that takes longer than the bound.
TEST_F(GtkShellTest, WaitForLoadsEndsWhenTheNavigationAScriptStartedHasLoadedOrTheBoundPasses) {
  RemoteSite site;
  HeldPage held;
  open({.label = "tracer", .page = site.server.url("/remote.html"), .visible = false});
  ASSERT_TRUE(run_until([&] { return site.received("/report?no%20handler"); }));

  std::vector<bool> ended;
  std::chrono::steady_clock::duration held_wait{};
  std::atomic<bool> done = false;
  // On its own thread because wait_for_loads blocks its caller, while the loop has to keep running
  // on the test's thread for pages to load.
  std::thread task([&] {  // like quit_app's task
    shell->eval_script("tracer", "location.replace('" + held.server.url("/held.html") + "');");
    const auto start = std::chrono::steady_clock::now();
    // The page is held, so the 1 s bound passes and this gives false; after let_go() the same load
    // can finish and the next wait gives true.
    ended.push_back(shell->wait_for_loads("tracer", 1s));
    held_wait = std::chrono::steady_clock::now() - start;
    held.let_go();
    ended.push_back(shell->wait_for_loads("tracer", 30s));
    // A script that starts no load is waited for only a moment.
    shell->eval_script("tracer", "document.title = 'no navigation';");
    ended.push_back(shell->wait_for_loads("tracer", 30s));
    ended.push_back(shell->wait_for_loads("no such window", 30s));
    done = true;
  });
  const bool finished = run_until([&] { return done.load(); });
  // Joined before the assertion: a failed ASSERT_TRUE returns from the test, and destroying a
  // thread that is still joinable terminates the program. After the join, ended and held_wait can
  // be read without a lock.
  task.join();
  ASSERT_TRUE(finished);
  EXPECT_EQ(ended, (std::vector<bool>{false, true, true, true}));
  EXPECT_GE(held_wait, 1s);
}

TEST_F(GtkShellTest, AWindowThatLoadsAfterACommandWindowWaitsForItsFirstCall) {
  RemoteSite site;
  std::vector<std::string> logged_before;
  // Copies what main had logged when the later window asked for its page; a copy that isn't empty
  // means main's first call came before that request.
  site.on_page = [&] { logged_before = recorder.messages(); };
  // Here main has commands, and the later window waits for its first call; in the tests with
  // HeldPage it waits for main's page.
  open({.label = "main", .page = "index.html?speak-late", .commands = true});
  open(window_after_main(site));
  ASSERT_TRUE(run_until([&] { return site.received("/report?no%20handler"); }));
  EXPECT_FALSE(logged_before.empty());
}

TEST_F(GtkShellTest, AWindowWaitingForAClosedWindowLoadsItsPage) {
  RemoteSite site;
  HeldPage first;
  open({.label = "main", .page = first.server.url("/held.html")});
  open(window_after_main(site));
  // The held page isn't let go before the check, so closing main is what frees the later window.
  ASSERT_TRUE(shell->close_window("main"));
  EXPECT_TRUE(run_until([&] { return site.received("/report?no%20handler"); }));
}

TEST_F(GtkShellTest, CloseRequestOnAPageWithoutTheBridgeClosesTheWindowAndEnds) {
  open({.label = "main", .page = "trace.html", .title = "closing", .width = 300, .height = 200});
  testing::XDisplay x;
  ASSERT_TRUE(run_until([&] { return x.viewable_windows_of(getpid()).size() == 1; }));
  // The request takes effect once run() below turns the loop. This test sets no timer and doesn't
  // call exit, so run() returns by the shell's own decision.
  x.request_close(x.viewable_windows_of(getpid())[0].id);
  // The shell ends its loop by itself: the user closed the last window they could see.
  EXPECT_EQ(shell->run(), 0);
  EXPECT_FALSE(shell->has_window("main"));
}

TEST_F(GtkShellTest, WindowsTakeNoFileDrops) {
  open_test_page();
  ASSERT_TRUE(run_until([&] { return recorder.logged("probe done"); }));
  GList* toplevels = gtk_window_list_toplevels();
  int views = 0;
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(item->data));
    if (child == nullptr || !WEBKIT_IS_WEB_VIEW(child)) continue;
    ++views;
    // A page replaced by a dropped file would be gone, bridge and all.
    EXPECT_EQ(gtk_drag_dest_get_target_list(child), nullptr);
  }
  g_list_free(toplevels);
  // Without this count the test would also pass if the loop had found no web view to examine.
  EXPECT_EQ(views, 1);
}

TEST_F(GtkShellTest, EachSignalRunsItsHandlerOnTheLoopsThreadAndLeavesTheProcessRunning) {
  std::vector<std::thread::id> calls;
  // SIGUSR2 ends a process by default, so the handler is set before the first kill. calls needs no
  // lock as long as the handler runs on the loop's thread, which is the test's own and is what the
  // last check compares.
  shell->on_signal(SIGUSR2, [&] { calls.push_back(std::this_thread::get_id()); });
  // From another thread, as from another process.
  std::thread([] { ::kill(::getpid(), SIGUSR2); }).join();
  // The first signal is waited for before the second is sent, because a signal that is already
  // pending isn't queued again.
  ASSERT_TRUE(run_until([&] { return calls.size() == 1; }, 20s));
  ::kill(::getpid(), SIGUSR2);
  ASSERT_TRUE(run_until([&] { return calls.size() == 2; }, 20s));
  const auto loop = std::this_thread::get_id();
  EXPECT_EQ(calls, (std::vector<std::thread::id>{loop, loop}));
}

TEST_F(GtkShellTest, CloseWindowFromATaskThreadAndExitCode) {
  open_test_page();
  ASSERT_TRUE(run_until([&] { return recorder.logged("probe done"); }));
  std::vector<bool> closed;
  std::thread task([&] {
    closed.push_back(shell->close_window("main"));
    // The window is gone by now, so the second call gives false.
    closed.push_back(shell->close_window("main"));
    shell->exit(3);
  });
  // The loop runs here while the task closes the window, and run() must return the 3 given to
  // exit(), not the 0 of a window the user closed.
  EXPECT_EQ(shell->run(), 3);
  task.join();
  EXPECT_EQ(closed, (std::vector<bool>{true, false}));
  EXPECT_FALSE(shell->has_window("main"));
}

}  // namespace
}  // namespace tavrin
