#include "core/page_contract.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/app_commands.hpp"
#include "core/failure_cause.hpp"
#include "install/install_command.hpp"
#include "install/install_events.hpp"
#include "support/fake_shell.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

// The page checks its own half against the same file (pages/src/contract.test.ts), so a name
// changed on one side only fails one of the two tests.
namespace tavrin {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

json read_contract() {
  std::ifstream in(TAVRIN_TEST_FIXTURES "/page-contract.json");
  if (!in) throw std::runtime_error("page-contract.json is missing");
  return json::parse(in);
}

std::vector<std::string> texts(const json& list) { return list.get<std::vector<std::string>>(); }

CommandReply call(const CommandRouter& router, std::string_view name, const json& args) {
  std::promise<CommandReply> reply;
  router.dispatch(name, args, [&reply](CommandReply r) { reply.set_value(std::move(r)); });
  return reply.get_future().get();
}

// The keys a registered command demands, in the order the router asks for them: each call that
// lacks one is refused naming it, so they are found without knowing them. The returned reply
// is that of the last call, which carried them all and ran the command.
std::pair<std::vector<std::string>, CommandReply> demanded_keys(const CommandRouter& router,
                                                                std::string_view name) {
  const std::string missing =
      "invalid args for command " + std::string(name) + ": missing required key ";
  json args = json::object();
  std::vector<std::string> keys;
  while (true) {
    CommandReply reply = call(router, name, args);
    if (reply || !reply.error().message.starts_with(missing)) return {keys, std::move(reply)};
    const std::string key = reply.error().message.substr(missing.size());
    if (args.contains(key)) return {keys, std::move(reply)};  // asked twice: stop, and fail
    keys.push_back(key);
    args[key] = "x";
  }
}

// Marks an installation as running for the guard's life, so `install` returns at once.
class InstallRunning {
 public:
  InstallRunning() { RUNNING_INSTALL = true; }
  ~InstallRunning() { RUNNING_INSTALL = false; }
  InstallRunning(const InstallRunning&) = delete;
  InstallRunning& operator=(const InstallRunning&) = delete;
};

class PageContractTest : public ::testing::Test {
 protected:
  PageContractTest() {
    register_app_commands(router, shell, [](std::chrono::nanoseconds) {});
    register_install_command(router, shell, InstallOptions{});
  }

  const json contract = read_contract();
  testing::TempDir home;
  testing::ScopedEnv home_env{"HOME", home.path().string()};
  testing::LogCapture log;
  FakeShell shell;
  CommandRouter router;
};

TEST_F(PageContractTest, EveryCommandDemandsExactlyItsArgumentsAndRunsWithThem) {
  // The last call of `install` carries every key; it must start no installation.
  const InstallRunning running;
  for (const auto& command : contract.at("commands")) {
    const std::string name = command.at("name");
    SCOPED_TRACE(name);
    ASSERT_TRUE(router.has(name));
    const auto [keys, reply] = demanded_keys(router, name);
    EXPECT_EQ(keys, texts(command.at("args")));
    // A handler that reads a key it was not given fails its call.
    ASSERT_TRUE(reply.has_value()) << reply.error().message;
    if (command.contains("reply")) {
      // The reply is a JSON text; the path leads to a text in it.
      json value = json::parse(reply->get<std::string>());
      for (const std::string& key : texts(command.at("reply"))) {
        ASSERT_TRUE(value.is_object() && value.contains(key)) << key << " in " << value.dump();
        value = value.at(key);
      }
      EXPECT_TRUE(value.is_string()) << value.dump();
    }
  }
}

TEST_F(PageContractTest, EventsGoOutUnderTheirNamesWithTheirFieldsInOrder) {
  const InstallStatePayload state{.state = InstallState::Installing,
                                  .role = "installer",
                                  .progress = 50.0,
                                  .total_bytes = 1024,
                                  .retry_in = 7};
  const InstallResult result{
      .error = true, .message = "x", .cause = InstallCause{.code = "other", .missing_bytes = 1}};
  emit_install_state(shell, state);
  emit_install_finished(shell, result);

  const auto& events = contract.at("events");
  const auto sent = shell.events();
  ASSERT_EQ(sent.size(), events.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(sent[i].name);
    EXPECT_EQ(sent[i].name, events[i].at("name"));
    const auto payload = ordered_json::parse(sent[i].payload);
    std::vector<std::string> fields;
    for (const auto& [key, value] : payload.items()) fields.push_back(key);
    EXPECT_EQ(fields, texts(events[i].at("fields")));
  }
  const auto finished = ordered_json::parse(sent.back().payload);
  std::vector<std::string> cause_fields;
  for (const auto& [key, value] : finished.at("cause").items()) cause_fields.push_back(key);
  EXPECT_EQ(cause_fields, texts(contract.at("cause_fields")));
}

TEST_F(PageContractTest, PhasesAreSentUnderTheirNames) {
  const InstallState states[] = {InstallState::Parsing, InstallState::Downloading,
                                 InstallState::Installing};
  const auto phases = texts(contract.at("phases"));
  ASSERT_EQ(phases.size(), std::size(states));
  for (std::size_t i = 0; i < phases.size(); ++i) {
    SCOPED_TRACE(phases[i]);
    const InstallStatePayload payload{
        .state = states[i], .role = {}, .progress = {}, .total_bytes = {}, .retry_in = {}};
    EXPECT_EQ(json::parse(to_json(payload)).at("state"), phases[i]);
  }
}

TEST_F(PageContractTest, CausesAreSentUnderTheNamesThePageKnows) {
  std::vector<std::string> names;
  for (const CauseCode code : kAllCauseCodes) names.emplace_back(cause_name(code));
  EXPECT_EQ(names, texts(contract.at("causes")));
}

}  // namespace
}  // namespace tavrin
