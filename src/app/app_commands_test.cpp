/*
 * Runs the page commands through a real CommandRouter against a FakeShell, which records scripts,
 * closed windows, load waits and exits instead of touching a desktop. HOME points into a temporary
 * folder, so files land there, and a LogCapture holds the log lines the tests compare. Simple
 * commands use the fixture's router. Tests that need a fresh shell or their own quit wait register
 * the commands a second time on a local router. HeldWait stops quit_app in the middle of its delay
 * so that the state at that moment can be checked.
 */
#include "app/app_commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>

#include "support/fake_shell.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tavrin {
namespace {

using nlohmann::json;
using testing::LogCapture;
using testing::ScopedEnv;
using testing::TempDir;

// The order of the members matters: home must exist before home_env takes its path, and router,
// declared after shell, is destroyed before the shell its handlers refer to.
class AppCommandsTest : public ::testing::Test {
 protected:
  AppCommandsTest() { register_app_commands(router, shell); }

  // Dispatches without waiting for the reply. The callback shares ownership of the promise,
  // because a task may answer after this function has returned.
  std::future<CommandReply> start(std::string_view name, json args) {
    auto promise = std::make_shared<std::promise<CommandReply>>();
    auto future = promise->get_future();
    router.dispatch(name, std::move(args),
                    [promise](CommandReply reply) { promise->set_value(std::move(reply)); });
    return future;
  }
  // Blocks until the reply arrives, so it suits commands that answer without further help from the
  // test.
  CommandReply call(std::string_view name, json args) { return start(name, std::move(args)).get(); }

  std::filesystem::path data_folder(const std::string& name) {
    return home.path() / "Library" / "Application Support" / name;
  }

  TempDir home;
  ScopedEnv home_env{"HOME", home.path().string()};
  FakeShell shell;
  CommandRouter router;
  LogCapture log;
};

// The braces and quotes show that the message is passed as an argument and not used as the format
// text, where "{}" would be replaced.
TEST_F(AppCommandsTest, LogWritesTheMessageUnchanged) {
  EXPECT_EQ(call("log", {{"message", "frontend init \"x\" {}"}}), json(nullptr));
  EXPECT_EQ(log.messages("tavrin"), std::vector<std::string>{"frontend init \"x\" {}"});
}

// Covers missing keys and values of a wrong type, null included. Each call must be refused before
// its handler runs, so no log line, script or file may appear.
TEST_F(AppCommandsTest, BadArgumentsRunNothing) {
  const std::pair<const char*, json> calls[] = {
      {"log", json::object()},
      {"log", {{"message", 1}}},
      {"post_state_to_tracer", json::object()},
      {"post_state_to_tracer", {{"url", json::array()}}},
      {"write_extra_app_info", {{"name", "App"}}},
      {"write_extra_app_info", {{"name", "App"}, {"info", json::object()}}},
      {"write_extra_app_info", {{"name", nullptr}, {"info", "{}"}}},
  };
  // With the folder in place, a handler that ran by mistake could write its file, so the check for
  // a missing file means something.
  std::filesystem::create_directories(data_folder("App"));
  for (const auto& [name, args] : calls) {
    const auto reply = call(name, args);
    ASSERT_FALSE(reply.has_value()) << name << " " << args.dump();
    EXPECT_TRUE(reply.error().message.starts_with("invalid args for command ")) << name;
  }
  EXPECT_TRUE(log.lines().empty());
  EXPECT_TRUE(shell.scripts().empty());
  EXPECT_FALSE(std::filesystem::exists(data_folder("App") / "app-extra-info.json"));
}

TEST_F(AppCommandsTest, UnknownCommandIsNotFound) {
  const auto reply = call("install", json::object());
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().message, "command install not found");
}

// The values are unset, empty, quotes with a backslash, valid two-byte UTF-8 and the invalid byte
// 0xFF. The last must give the empty text, not a broken reply.
TEST_F(AppCommandsTest, InitRepliesTheTraceUrlAsJsonText) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, ""},
      {"", ""},
      {"https://t.example/x?a=\"b\"&c=\\", "https://t.example/x?a=\"b\"&c=\\"},
      {"https://t.example/\xc3\xa9", "https://t.example/\xc3\xa9"},
      {"https://t.example/\xff", ""},
  };
  for (const auto& [value, trace_url] : cases) {
    ScopedEnv env("TRACE_URL", value);
    // A capture for each case keeps the expected list at one line.
    LogCapture lines;
    const auto reply = call("init", json::object());
    ASSERT_TRUE(reply.has_value());
    ASSERT_TRUE(reply->is_string());
    // The reply is a JSON string, so the object appears only after parsing its text again.
    const auto parsed = json::parse(reply->get<std::string>());
    EXPECT_EQ(parsed, (json{{"env", {{"traceURL", trace_url}}}}));
    EXPECT_EQ(lines.messages("tavrin"),
              std::vector<std::string>{"start init installer app, " + trace_url});
  }
  ScopedEnv unset("TRACE_URL", std::nullopt);
  // Null arguments are accepted too, as init takes none. This compares the exact text of the
  // reply, not its parsed value.
  EXPECT_EQ(call("init", nullptr), json(R"({"env":{"traceURL":""}})"));
}

// The addresses hold quotes, backslashes, a line feed and a closing script tag, which would end or
// break a script that pasted the URL in unescaped.
TEST_F(AppCommandsTest, PostStateToTracerReplacesTheTracerLocationWithExactlyTheUrl) {
  // Each address with the log line it gives (a line feed is escaped there).
  const std::pair<std::string, std::string> urls[] = {
      {"http://127.0.0.1:8080/it's?state=Parsing&nocache=1",
       "http://127.0.0.1:8080/it's?state=Parsing&nocache=1"},
      {"https://t.example/\");alert(1);(\"", "https://t.example/\");alert(1);(\""},
      {"https://t.example/');alert(1);('", "https://t.example/');alert(1);('"},
      {"https://t.example/\\\"\n</script>", "https://t.example/\\\"\\n</script>"},
  };
  for (const auto& [url, logged] : urls) {
    // A fresh shell and router for each address let the test expect exactly one script.
    FakeShell tracer_shell;
    CommandRouter own;
    register_app_commands(own, tracer_shell);
    LogCapture lines;
    std::promise<CommandReply> reply;
    own.dispatch("post_state_to_tracer", {{"url", url}},
                 [&](CommandReply r) { reply.set_value(std::move(r)); });
    EXPECT_EQ(reply.get_future().get(), json(nullptr));

    const auto scripts = tracer_shell.scripts();
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0].window, "TRACER_WINDOW");
    const std::string& script = scripts[0].script;
    const std::string head = "location.replace(";
    const std::string tail = ");";
    // Also guards the substr below, whose length would wrap around for a script shorter than head
    // and tail. For the URL "a" the script has 22 characters; less 17 and 2, the 3 of the quoted
    // literal remain.
    ASSERT_TRUE(script.starts_with(head) && script.ends_with(tail)) << script;
    // The argument is one JSON string literal, which JavaScript reads the same way.
    const auto literal = script.substr(head.size(), script.size() - head.size() - tail.size());
    // Parsing fails if anything follows the literal, so a quote that ended the string early would
    // show up here.
    EXPECT_EQ(json::parse(literal), json(url)) << script;
    // A raw line feed is not allowed inside a quoted JavaScript string, so it must arrive escaped.
    EXPECT_EQ(script.find('\n'), std::string::npos);
    EXPECT_EQ(lines.messages("tavrin"), std::vector<std::string>{"postStateToTracker " + logged});
  }
}

TEST_F(AppCommandsTest, WriteExtraAppInfoWritesTheTextAsTheWholeFile) {
  const auto folder = data_folder("Some App");
  std::filesystem::create_directories(folder);
  const auto file = folder / "app-extra-info.json";

  // Empty info returns before the log line, hence neither a file nor a message.
  EXPECT_EQ(call("write_extra_app_info", {{"name", "Some App"}, {"info", ""}}), json(nullptr));
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(log.lines().empty());

  EXPECT_EQ(call("write_extra_app_info", {{"name", "Some App"}, {"info", "{\"a\":\"\xc3\xa9\"}"}}),
            json(nullptr));
  EXPECT_EQ(testing::read_file(file), "{\"a\":\"\xc3\xa9\"}");

  // The second text is shorter, 2 bytes after 10, so a write over the old content without
  // truncation would leave a tail behind.
  EXPECT_EQ(call("write_extra_app_info", {{"name", "Some App"}, {"info", "{}"}}), json(nullptr));
  EXPECT_EQ(std::filesystem::file_size(file), 2u);
  EXPECT_EQ(testing::read_file(file), "{}");
  EXPECT_EQ(log.messages("tavrin"), (std::vector<std::string>{
                                        "write_extra_app_info {\"a\":\"\xc3\xa9\"}",
                                        "write_extra_app_info {}",
                                    }));
}

// The command must not create the folder itself. Its log line still appears, because it is written
// before the folder is looked up.
TEST_F(AppCommandsTest, WriteExtraAppInfoIgnoresAMissingFolderOrHome) {
  EXPECT_EQ(call("write_extra_app_info", {{"name", "Never Installed"}, {"info", "{}"}}),
            json(nullptr));
  EXPECT_FALSE(std::filesystem::exists(data_folder("Never Installed")));
  {
    ScopedEnv no_home("HOME", std::nullopt);
    // The user database may still name a home; either way the call succeeds quietly.
    EXPECT_EQ(call("write_extra_app_info", {{"name", "Never Installed"}, {"info", "{}"}}),
              json(nullptr));
  }
  EXPECT_EQ(log.messages("tavrin"),
            (std::vector<std::string>{"write_extra_app_info {}", "write_extra_app_info {}"}));
}

// The name is checked before anything is logged, so a refused call leaves the log empty as well as
// the disk untouched.
TEST_F(AppCommandsTest, WriteExtraAppInfoRefusesANameThatIsNotOneFolderName) {
  // Every folder a bad name could reach exists, so only the check keeps the file away.
  const auto support = home.path() / "Library" / "Application Support";
  std::filesystem::create_directories(support / "x");
  const std::vector<std::pair<std::string, std::filesystem::path>> names = {
      {"../x", support / "x"}, {"", support}, {"..", support.parent_path()}, {".", support}};
  for (const auto& [name, reached] : names) {
    const auto reply = call("write_extra_app_info", {{"name", name}, {"info", "{}"}});
    ASSERT_FALSE(reply.has_value()) << name;
    EXPECT_EQ(reply.error().message, "unsafe name \"" + name + "\": it must be a single file name");
    EXPECT_FALSE(std::filesystem::exists(reached / "app-extra-info.json")) << name;
  }
  EXPECT_TRUE(log.lines().empty());
}

// Stands in for quit_app's wait: records the delay and holds the task until released.
class HeldWait {
 public:
  // A test that stops early must not leave the task waiting.
  ~HeldWait() { release(); }

  // The callable keeps its own copy of the shared future, so once released it no longer touches
  // this object. It does need the object alive until then, to record the delay.
  QuitWait wait() {
    return [this, released = released_](std::chrono::nanoseconds delay) {
      {
        std::lock_guard lock(mutex_);
        delays_.push_back(delay);
      }
      // A promise can be set only once, so one HeldWait serves one wait; a second quit_app that
      // got this far would throw here.
      entered_.set_value();
      released.wait();
    };
  }
  void wait_until_entered() { entered_.get_future().wait(); }
  void release() {
    // Both the test and the destructor call release(), and setting the promise twice would throw.
    std::call_once(released_once_, [this] { release_.set_value(); });
  }
  std::vector<std::chrono::nanoseconds> delays() {
    std::lock_guard lock(mutex_);
    return delays_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::chrono::nanoseconds> delays_;
  std::promise<void> entered_;
  std::promise<void> release_;
  // Must stay below release_, which its initializer reads.
  std::shared_future<void> released_ = release_.get_future().share();
  std::once_flag released_once_;
};

// Follows two overlapping calls through the close, the held delay, the load wait and the exit,
// with no real sleeping.
TEST_F(AppCommandsTest, QuitAppClosesTheMainWindowThenExitsAfterTheDelay) {
  HeldWait held;
  FakeShell quit_shell;
  CommandRouter own;
  register_app_commands(own, quit_shell, held.wait());
  auto start_quit = [&] {
    auto promise = std::make_shared<std::promise<CommandReply>>();
    auto future = promise->get_future();
    own.dispatch("quit_app", json::object(),
                 [promise](CommandReply reply) { promise->set_value(std::move(reply)); });
    return future;
  };

  auto first = start_quit();
  // The window is closed before the wait begins, so from here on the checks do not race with the
  // task.
  held.wait_until_entered();
  // Waiting: the window is gone, the program not yet.
  EXPECT_EQ(quit_shell.closed_windows(), std::vector<std::string>{"main"});
  EXPECT_TRUE(quit_shell.exit_codes().empty());
  EXPECT_TRUE(quit_shell.load_waits().empty());
  EXPECT_EQ(first.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  // A second call meanwhile finds no window: it ends at once and leaves the exit to the first.
  auto second = start_quit();
  // That this returns while the wait is still held shows that the second call never entered it.
  EXPECT_EQ(second.get(), json(nullptr));
  EXPECT_EQ(quit_shell.closed_windows(), std::vector<std::string>{"main"});
  EXPECT_TRUE(quit_shell.exit_codes().empty());

  held.release();
  EXPECT_EQ(first.get(), json(nullptr));
  EXPECT_EQ(quit_shell.exit_codes(), std::vector<int>{0});
  // One second plus 500,000,000 ns is 1500 ms. The single entry also shows that only the first
  // call waited.
  EXPECT_EQ(held.delays(), std::vector<std::chrono::nanoseconds>{std::chrono::milliseconds(1500)});
  // After the delay and before the exit, the tracer's last page gets its chance to load.
  const auto load_waits = quit_shell.load_waits();
  ASSERT_EQ(load_waits.size(), 1u);
  EXPECT_EQ(load_waits[0].window, kTracerWindow);
  EXPECT_EQ(load_waits[0].bound, std::chrono::seconds(5));
  // No exit had been recorded when the load wait began, which fixes the order of the two.
  EXPECT_EQ(load_waits[0].exits_before, 0u);
  EXPECT_EQ(log.messages("tavrin"), (std::vector<std::string>{"quit app", "quit app"}));
}

// A tracer page that never settles may delay the exit but not prevent it: the code is still 0, and
// the log gives the 5 s bound as 5000 ms.
TEST_F(AppCommandsTest, QuitAppExitsWhenTheTracersPageDoesNotLoadWithinItsBound) {
  FakeShell quit_shell;
  quit_shell.set_loads_settled(false);
  CommandRouter own;
  // This wait returns at once, so the test does not spend the real delay.
  register_app_commands(own, quit_shell, [](std::chrono::nanoseconds) {});
  std::promise<CommandReply> replied;
  own.dispatch("quit_app", json::object(),
               [&replied](CommandReply reply) { replied.set_value(std::move(reply)); });
  EXPECT_EQ(replied.get_future().get(), json(nullptr));
  EXPECT_EQ(quit_shell.exit_codes(), std::vector<int>{0});
  EXPECT_EQ(log.messages("tavrin"),
            (std::vector<std::string>{
                "quit app", "the tracer window's last page did not load within 5000 ms"}));
}

}  // namespace
}  // namespace tavrin
