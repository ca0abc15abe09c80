#include "core/http_client.hpp"

#include <gtest/gtest.h>

#include "support/local_server.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"

namespace tavrin {
namespace {

using testing::LocalServer;
using testing::LogCapture;
using testing::RefusingPort;
using testing::ScopedEnv;

HttpClient plain_client() { return HttpClient(HttpClientSettings{}); }

TEST(HttpClient, GetReadsStatusHeadersAndBodyWithTheFixedUserAgent) {
  std::string agent;
  LocalServer server([&](httplib::Server& s) {
    s.Get("/feed", [&](const httplib::Request& req, httplib::Response& res) {
      agent = req.get_header_value("User-Agent");
      res.status = 404;
      res.set_header("X-Extra", "yes");
      res.set_content("missing", "text/plain; charset=latin1");
    });
  });
  auto response = plain_client().get(server.url("/feed"), {{"X-Asked", "1"}});
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(response->head.status, 404);
  EXPECT_EQ(response->head.header("content-type"), "text/plain; charset=latin1");
  EXPECT_EQ(response->head.header("X-EXTRA"), "yes");
  EXPECT_EQ(response->body, "missing");
  EXPECT_EQ(agent, kUserAgent);
}

TEST(HttpClient, RedirectsAreFollowedAndTheHeadIsTheFinalResponses) {
  LocalServer server([](httplib::Server& s) {
    s.Get("/old",
          [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/new"); });
    s.Get("/new", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("here", "text/plain");
    });
  });
  auto response = plain_client().get(server.url("/old"));
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->head.status, 200);
  EXPECT_EQ(response->body, "here");
  EXPECT_FALSE(response->head.header("Location").has_value());
}

TEST(HttpClient, StreamTellsARefusedRequestFromABrokenBodyAndCanStopAfterTheHead) {
  LocalServer server([](httplib::Server& s) {
    s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(1 << 20, 'b'), "application/octet-stream");
    });
    s.Get("/broken", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(1000, "application/octet-stream",
                               [](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset > 0) return false;  // drop the connection
                                 sink.write(std::string(300, 'x').data(), 300);
                                 return true;
                               });
    });
  });
  const auto client = plain_client();
  const auto keep = [](std::string_view) { return StreamControl::Continue; };

  std::size_t received = 0;
  long status = 0;
  auto stopped = client.stream(
      server.url("/big"), {},
      [&](const ResponseHead& head) {
        status = head.status;
        return StreamControl::Stop;
      },
      [&](std::string_view chunk) {
        received += chunk.size();
        return StreamControl::Continue;
      });
  EXPECT_EQ(stopped.kind, StreamEnd::Kind::Stopped);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(received, 0u) << "the body is never read";

  std::size_t broken_bytes = 0;
  auto broken = client.stream(
      server.url("/broken"), {}, [](const ResponseHead&) { return StreamControl::Continue; },
      [&](std::string_view chunk) {
        broken_bytes += chunk.size();
        return StreamControl::Continue;
      });
  EXPECT_EQ(broken.kind, StreamEnd::Kind::BodyFailed);
  EXPECT_EQ(broken_bytes, 300u);
  EXPECT_FALSE(broken.error.empty());

  RefusingPort refusing;
  auto refused = client.stream(
      refusing.url("/x"), {}, [](const ResponseHead&) { return StreamControl::Continue; }, keep);
  EXPECT_EQ(refused.kind, StreamEnd::Kind::RequestFailed);
  EXPECT_TRUE(refused.error.starts_with("error sending request for url (" + refusing.url("/x")))
      << refused.error;
}

TEST(HttpClient, OnlyWebAddressesAreFetched) {
  auto local = plain_client().get("file:///etc/passwd");
  ASSERT_FALSE(local.has_value());
  EXPECT_TRUE(
      local.error().message.starts_with("error sending request for url (file:///etc/passwd)"));
}

TEST(ProxyRedaction, PasswordsNeverShow) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"http://user:secret@proxy:3128", "http://user:***@proxy:3128"},
      {"http://user:se:cr@et@proxy:3128/path", "http://user:***@proxy:3128/path"},
      {"user:secret@proxy:3128", "user:***@proxy:3128"},
      {"http://user@proxy:3128", "http://user@proxy:3128"},
      {"http://proxy:3128/a@b", "http://proxy:3128/a@b"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_proxy(c.in), c.out);
}

}  // namespace
}  // namespace tavrin
