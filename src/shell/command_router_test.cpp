/*
 * Drives a CommandRouter through dispatch and checks the replies, the error texts and the thread a
 * handler runs on. The fixture registers two sync commands that count their runs, so a test can
 * tell a refused call from one that reached its handler. Replies travel through a ReplySlot, whose
 * promise and future let the same call() helper serve sync commands and tasks.
 */
#include "shell/command_router.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

namespace tavrin {
namespace {

using nlohmann::json;

// Collects the one reply of a call, whichever thread gives it.
struct ReplySlot {
  std::promise<CommandReply> promise;
  // Declared after the promise, because members are initialised in that order and this one reads
  // the promise.
  std::future<CommandReply> future = promise.get_future();
  // The responder points back at the slot, so the slot must stay in place until the reply has
  // come. A second reply would make set_value throw.
  CommandResponder responder() {
    return [this](CommandReply reply) { promise.set_value(std::move(reply)); };
  }
  // Blocks until the reply is there and can be called once, since get() uses up the future.
  CommandReply get() { return future.get(); }
};

class CommandRouterTest : public ::testing::Test {
 protected:
  CommandRouterTest() {
    router.add_sync("greet", {{"name", "place"}, [this](const CommandArgs& args) -> CommandReply {
                                ++runs;
                                return json(args.text("name") + "@" + args.text("place"));
                              }});
    router.add_sync("ping", {{}, [this](const CommandArgs&) -> CommandReply {
                               ++runs;
                               return json(nullptr);
                             }});
  }

  CommandReply call(std::string_view name, json args) {
    ReplySlot slot;
    router.dispatch(name, std::move(args), slot.responder());
    // Waits for a task's reply too; a responder that is never called would hang the test here.
    return slot.get();
  }

  CommandRouter router;
  // Atomic because a task's handler would count on another thread.
  std::atomic<int> runs = 0;
};

TEST_F(CommandRouterTest, RunsASyncCommandWithItsArguments) {
  // The undeclared key extra is a number and still does no harm: it is neither checked nor
  // refused.
  const auto reply = call("greet", {{"name", "a"}, {"place", "b"}, {"extra", 1}});
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  EXPECT_EQ(*reply, json("a@b"));
  EXPECT_EQ(runs, 1);
}

TEST_F(CommandRouterTest, CommandWithoutParametersTakesNoArgumentsOrAnEmptyObject) {
  // The nullptr becomes a JSON null, which is how a page's call without args arrives. A reply that
  // holds an error never equals a value, so these comparisons check success as well.
  EXPECT_EQ(call("ping", nullptr), json(nullptr));
  EXPECT_EQ(call("ping", json::object()), json(nullptr));
  EXPECT_EQ(runs, 2);
}

TEST_F(CommandRouterTest, BadArgumentsFailTheCallAndNothingRuns) {
  struct Case {
    const char* what;
    json args;
    const char* error;
  };
  // With several keys missing, the first declared one is named: no arguments at all gives name,
  // not place. Only null stands for the empty object, so an array or a text is refused.
  const Case cases[] = {
      {"missing", {{"name", "a"}}, "invalid args for command greet: missing required key place"},
      {"number",
       {{"name", "a"}, {"place", 3}},
       "invalid args for command greet: key place must be a string"},
      {"null",
       {{"name", nullptr}, {"place", "b"}},
       "invalid args for command greet: key name must be a string"},
      {"object",
       {{"name", json::object()}, {"place", "b"}},
       "invalid args for command greet: key name must be a string"},
      {"no arguments", nullptr, "invalid args for command greet: missing required key name"},
      {"not an object", json::array({"a", "b"}),
       "invalid args for command greet: arguments must be an object"},
      {"text", json("a"), "invalid args for command greet: arguments must be an object"},
  };
  for (const auto& c : cases) {
    const auto reply = call("greet", c.args);
    ASSERT_FALSE(reply.has_value()) << c.what;
    EXPECT_EQ(reply.error().message, c.error) << c.what;
  }
  EXPECT_EQ(runs, 0);
}

TEST_F(CommandRouterTest, UnknownNameIsNotFound) {
  const auto reply = call("install", json::object());
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().message, "command install not found");
  EXPECT_FALSE(router.has("install"));
  EXPECT_TRUE(router.has("greet"));
}

TEST_F(CommandRouterTest, ThrowingHandlerFailsOnlyItsCall) {
  router.add_sync(
      "broken", {{}, [](const CommandArgs&) -> CommandReply { throw std::runtime_error("boom"); }});
  const auto reply = call("broken", nullptr);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().message, "command failed: boom");
  // The same router still answers after the exception.
  EXPECT_EQ(call("ping", nullptr), json(nullptr));
}

TEST_F(CommandRouterTest, SyncCommandRunsOnTheCallingThreadAndTaskOnAnother) {
  std::thread::id sync_thread;
  std::thread::id task_thread;
  router.add_sync("where_sync", {{}, [&](const CommandArgs&) -> CommandReply {
                                   sync_thread = std::this_thread::get_id();
                                   return json(nullptr);
                                 }});
  router.add_task("where_task", {{"x"}, [&](const CommandArgs& args) -> CommandReply {
                                   task_thread = std::this_thread::get_id();
                                   return json(args.text("x"));
                                 }});
  EXPECT_EQ(call("where_sync", nullptr), json(nullptr));
  EXPECT_EQ(sync_thread, std::this_thread::get_id());
  // The handler writes task_thread before it replies, and waiting for the reply makes that write
  // visible here.
  EXPECT_EQ(call("where_task", {{"x", "y"}}), json("y"));
  // A default id belongs to no thread; it would still be there if the handler hadn't run.
  EXPECT_NE(task_thread, std::thread::id());
  EXPECT_NE(task_thread, std::this_thread::get_id());
}

TEST_F(CommandRouterTest, TaskCommandDoesNotHoldUpDispatch) {
  std::promise<void> release;
  // Shared, because a handler is kept in a std::function, which needs a copyable closure, and a
  // plain future can't be copied.
  auto released = release.get_future().share();
  router.add_task("slow", {{}, [released](const CommandArgs&) -> CommandReply {
                             released.wait();
                             return json("done");
                           }});
  ReplySlot slot;
  router.dispatch("slow", nullptr, slot.responder());
  // dispatch has returned while the task still waits.
  EXPECT_EQ(slot.future.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // Must come before get(), which would otherwise wait for a task that waits for this.
  release.set_value();
  EXPECT_EQ(slot.get(), json("done"));
}

TEST_F(CommandRouterTest, TaskCommandChecksArgumentsBeforeItStarts) {
  router.add_task("task", {{"x"}, [this](const CommandArgs&) -> CommandReply {
                             ++runs;
                             return json(nullptr);
                           }});
  const auto reply = call("task", {{"x", false}});
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().message, "invalid args for command task: key x must be a string");
  // The count is still zero, so the error came from the check and not from the handler.
  EXPECT_EQ(runs, 0);
}

TEST_F(CommandRouterTest, NameCanBeRegisteredOnce) {
  // Sync commands and tasks share one set of names: ping is sync already, so a task can't take it.
  EXPECT_THROW(router.add_task(
                   "ping", {{}, [](const CommandArgs&) -> CommandReply { return json(nullptr); }}),
               std::logic_error);
}

}  // namespace
}  // namespace tavrin
