#include "core/proxy_routes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>

#include "core/http_client.hpp"
#include "support/local_server.hpp"
#include "support/log_capture.hpp"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using testing::LocalServer;
using testing::LogCapture;
using testing::RefusingPort;

// The system's answers for every address, with the addresses it was asked about. A held one
// answers only once released, as a script that runs long.
class FakeSystemProxies final : public SystemProxies {
 public:
  // With `held` set, a question blocks until release() is called; otherwise it is answered at
  // once.
  explicit FakeSystemProxies(std::vector<std::string> answers, bool held = false)
      : answers_(std::move(answers)), held_(held) {}

  std::vector<std::string> proxies_for(const std::string& url) override {
    std::unique_lock lock(mutex_);
    // Recorded before the wait, so a test can see a question that is still held. The wait gives up
    // the mutex, which lets asked() and release() run meanwhile.
    asked_.push_back(url);
    released_.wait(lock, [&] { return !held_; });
    return answers_;
  }

  void release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    // Notified after the lock's scope has closed, so a woken question can take the mutex straight
    // away.
    released_.notify_all();
  }

  // A copy taken under the lock, because a question on another thread may be appending to the list
  // at the same time.
  std::vector<std::string> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::vector<std::string> answers_;
  bool held_;
  std::vector<std::string> asked_;
};

// An HTTP proxy that answers every request itself with its name, or with `status`.
class NamedProxy {
 public:
  // The handler runs before routing and reports the request as handled, so no path has to be
  // registered. Without credentials the header value is empty and the body keeps its trailing
  // space: "live ".
  explicit NamedProxy(std::string name, int status = 200)
      : server_([name, status](httplib::Server& s) {
          s.set_pre_routing_handler([name, status](const httplib::Request& req,
                                                   httplib::Response& res) {
            res.status = status;
            res.set_content(name + " " + req.get_header_value("Proxy-Authorization"), "text/plain");
            return httplib::Server::HandlerResponse::Handled;
          });
        }) {}
  std::string address() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }

 private:
  LocalServer server_;
};

// The origin's own answer. Its body ends in a space to match the form of a proxy's answer without
// credentials.
LocalServer direct_server() {
  return LocalServer([](httplib::Server& s) {
    s.Get("/feed.yml", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("direct ", "text/plain");
    });
  });
}

HttpClient client_with(const std::shared_ptr<ProxyRoutes>& routes) {
  HttpClientSettings settings;
  settings.system_proxies = routes;
  return HttpClient(std::move(settings));
}

// The log's messages with curl's time in its errors left out.
std::vector<std::string> messages(const LogCapture& log) {
  std::vector<std::string> messages;
  for (const auto& message : log.messages("tavrin")) {
    // The time differs from run to run, so "after 12 ms" becomes "after N ms" and whole messages
    // can be compared for equality.
    messages.push_back(std::regex_replace(message, std::regex("after [0-9]+ ms"), "after N ms"));
  }
  return messages;
}

// Puts the run's addresses in place of the names in braces. The search starts over from the
// beginning after each replacement, so a value must not contain its own name, or the loop would
// not end.
std::string replaced(std::string text, const std::map<std::string, std::string>& names) {
  for (const auto& [name, value] : names) {
    for (auto at = text.find(name); at != std::string::npos; at = text.find(name)) {
      text.replace(at, name.size(), value);
    }
  }
  return text;
}

TEST(ProxyRoutes, TheSystemsAnswersAreTakenInOrderPastProxiesThatCannotBeReached) {
  struct Case {
    const char* name;
    std::vector<std::string> answers;  // {live}, {dead}, {failing}: the proxies below
    std::string body;                  // of the answer, {direct} for the server's own
    std::vector<std::string> lines;    // logged by the first request
  };
  const std::vector<Case> cases = {
      {"FirstReachable", {"{live}", "direct://"}, "live ", {"system proxy for {origin}: {live}"}},
      {"PastADeadOne",
       {"{dead}", "{live}", "direct://"},
       "live ",
       {"{origin} could not be reached through {dead} (Failed to connect to 127.0.0.1 port "
        "{dead_port} after N ms: Couldn't connect to server): trying {live}",
        "system proxy for {origin}: {live}"}},
      {"DirectAfterTheDeadOnes",
       {"{dead}", "direct://"},
       "direct ",
       {"{origin} could not be reached through {dead} (Failed to connect to 127.0.0.1 port "
        "{dead_port} after N ms: Couldn't connect to server): trying direct",
        "system proxy for {origin}: direct"}},
      // A proxy that answered, even with an error, was reached: no other way is tried.
      {"AnErrorThroughAProxyIsTheAnswer",
       {"{failing}", "direct://"},
       "failing ",
       {"system proxy for {origin}: {failing}"}},
      {"NoAnswerIsDirect", {}, "direct ", {"system proxy for {origin}: direct"}},
      {"UnusableAnswersAreSkipped",
       {"ftp://127.0.0.1:21", "{live}"},
       "live ",
       {"the system's proxy for {origin} is unusable: builder error: unsupported proxy scheme in "
        "ftp://127.0.0.1:21",
        "system proxy for {origin}: {live}"}},
      {"CredentialsGoToTheProxyAndNotToTheLog",
       {"http://us%3Aer:s3cret@{live_authority}"},
       "live Basic dXM6ZXI6czNjcmV0",  // us:er:s3cret
       {"system proxy for {origin}: http://us%3Aer:***@{live_authority}"}},
      {"AProxyThatRefusesTheCredentials",
       {"http://user:s3cret@{refusing_authority}", "direct://"},
       "refusing Basic dXNlcjpzM2NyZXQ=",  // user:s3cret
       {"system proxy for {origin}: http://user:***@{refusing_authority}",
        "the proxy http://user:***@{refusing_authority} asked for credentials (407) for {url}: it "
        "refused the user and password given"}},
  };
  // The proxies serve all the cases; the origin server, the fake system and the routes are made
  // anew for each, so no remembered way carries over from one case to the next.
  NamedProxy live("live"), failing("failing", 502), refusing("refusing", 407);
  RefusingPort dead;
  const std::string dead_address = "http://127.0.0.1:" + std::to_string(dead.port());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto server = direct_server();
    const std::string url = server.url("/feed.yml");
    const std::map<std::string, std::string> names = {
        {"{live_authority}", live.address().substr(7)},
        {"{refusing_authority}", refusing.address().substr(7)},
        {"{url}", url},
        {"{live}", live.address()},
        {"{dead_port}", std::to_string(dead.port())},
        {"{dead}", dead_address},
        {"{failing}", failing.address()},
        {"{origin}", "http://127.0.0.1:" + std::to_string(server.port())}};
    std::vector<std::string> answers;
    for (const auto& answer : c.answers) answers.push_back(replaced(answer, names));
    auto system = std::make_shared<FakeSystemProxies>(answers);
    const auto client = client_with(std::make_shared<ProxyRoutes>(system));

    LogCapture log;
    auto response = client.get(url);
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_EQ(response->body, c.body);
    std::vector<std::string> lines;
    for (const auto& line : c.lines) lines.push_back(replaced(line, names));
    // The whole list is compared, so an additional message fails the case as much as a missing
    // one.
    EXPECT_EQ(messages(log), lines);
    // One question even where several ways were tried, and it carries the full address, not just
    // the origin.
    EXPECT_THAT(system->asked(), ::testing::ElementsAre(url));
  }
}

// Later requests to an origin start with the way that worked, log nothing more and never ask the
// system again; another origin is asked about on its own.
TEST(ProxyRoutes, TheWayThatWorkedIsRememberedPerOrigin) {
  NamedProxy live("live");
  RefusingPort dead;
  const std::string dead_address = "http://127.0.0.1:" + std::to_string(dead.port());
  // The dead proxy comes first, so a request that began again with the system's order would log a
  // failed attempt before it reached the live one.
  auto system = std::make_shared<FakeSystemProxies>(
      std::vector<std::string>{dead_address, live.address(), "direct://"});
  const auto client = client_with(std::make_shared<ProxyRoutes>(system));
  const auto first = direct_server(), second = direct_server();

  // Sent before the log is captured: this request logs the dead proxy and the way that worked, and
  // the capture below has to start out empty.
  ASSERT_TRUE(client.get(first.url("/feed.yml")).has_value());
  LogCapture log;
  for (int i = 0; i < 3; ++i) {
    auto response = client.get(first.url("/feed.yml"));
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_EQ(response->body, "live ");
  }
  EXPECT_THAT(log.messages("tavrin"), ::testing::IsEmpty());
  // The other port makes this a new origin, which starts with the dead proxy again. Its log
  // therefore holds more than the line looked for below.
  ASSERT_TRUE(client.get(second.url("/feed.yml")).has_value());
  EXPECT_THAT(system->asked(),
              ::testing::ElementsAre(first.url("/feed.yml"), second.url("/feed.yml")));
  EXPECT_THAT(log.messages("tavrin"),
              ::testing::Contains("system proxy for http://127.0.0.1:" +
                                  std::to_string(second.port()) + ": " + live.address()));
}

// A system that does not answer within the bound is gone around: the request goes directly, and
// while that question is still running no other is asked, so no later request waits for it.
TEST(ProxyRoutes, AnUnansweredQuestionGoesDirectlyAndHoldsUpNoOne) {
  NamedProxy live("live");
  // Held from the start, so the first question stays open until release(). The thread asking it
  // shares ownership of the fake.
  auto system = std::make_shared<FakeSystemProxies>(std::vector<std::string>{live.address()}, true);
  const auto client = client_with(std::make_shared<ProxyRoutes>(system, 50ms));
  const auto first = direct_server(), second = direct_server();
  const auto origin = [](const LocalServer& server) {
    return "http://127.0.0.1:" + std::to_string(server.port());
  };

  LogCapture log;
  // The first request waits out the 50 ms. The second finds that question still running and gets
  // no answer without asking or waiting, yet logs the same message for its own origin.
  for (const auto* server : {&first, &second}) {
    auto response = client.get(server->url("/feed.yml"));
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_EQ(response->body, "direct ");
  }
  // The second origin is absent: it was sent directly without the system being asked.
  EXPECT_THAT(system->asked(), ::testing::ElementsAre(first.url("/feed.yml")));
  const auto no_answer = [](const std::string& at) {
    return "the system's proxy settings gave no answer for " + at + " within 50 ms: going directly";
  };
  EXPECT_THAT(log.messages("tavrin"),
              ::testing::ElementsAre(
                  no_answer(origin(first)), "system proxy for " + origin(first) + ": direct",
                  no_answer(origin(second)), "system proxy for " + origin(second) + ": direct"));

  // Once the question has ended on its thread, a new origin is asked about again.
  system->release();
  std::vector<std::unique_ptr<LocalServer>> later;
  // The released question is marked as done on its own thread, at a moment the test can't see, so
  // new origins are tried until one of them is asked about. 200 rounds bound the loop should that
  // never happen.
  for (int i = 0; i < 200 && system->asked().size() < 2; ++i) {
    std::this_thread::sleep_for(5ms);
    // A fresh origin for each round, because one that was sent directly for want of an answer
    // keeps that route and would not be asked about again. Keeping the servers alive keeps their
    // ports, and so the origins, distinct.
    later.push_back(std::make_unique<LocalServer>([](httplib::Server&) {}));
    // The response doesn't matter here, only whether the request led to a question.
    static_cast<void>(client.get(later.back()->url("/feed.yml")));
  }
  // The loop stops as soon as a second question is recorded, so that question belongs to the last
  // server made.
  EXPECT_THAT(system->asked(),
              ::testing::ElementsAre(first.url("/feed.yml"), later.back()->url("/feed.yml")));
}

}  // namespace
}  // namespace tavrin
