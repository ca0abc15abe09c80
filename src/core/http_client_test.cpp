#include "core/http_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "support/local_server.hpp"
#include "support/log_capture.hpp"
#include "support/raw_server.hpp"
#include "support/scoped_env.hpp"
#include "support/upload_capture_server.hpp"

namespace tavrin {
namespace {

using testing::LocalServer;
using testing::LogCapture;
using testing::RefusingPort;
using testing::ScopedEnv;

HttpClient plain_client() { return HttpClient(HttpClientSettings{}); }

// A proxy that records what reaches it: plain requests are answered "via proxy", a tunnel is
// "opened" with 200, but nothing behind it speaks TLS.
class RecordingProxy {
 public:
  RecordingProxy()
      : server_([this](httplib::Server& s) {
          s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            requests_.push_back(req.method + " " + req.target);
            authorizations_.push_back(req.get_header_value("Proxy-Authorization"));
            if (req.method != "CONNECT") res.set_content("via proxy", "text/plain");
            return httplib::Server::HandlerResponse::Handled;
          });
        }) {}

  std::string url() const { return server_.url(""); }
  int port() const { return server_.port(); }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::vector<std::string> authorizations() const {
    std::lock_guard lock(mutex_);
    return authorizations_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<std::string> authorizations_;
  LocalServer server_;
};

// Sets the proxy variables for one test; the no-proxy lists name the local host, which a client
// with its own proxies must not heed.
struct ProxyEnv {
  ProxyEnv(std::optional<std::string> http_upper, std::optional<std::string> http_lower,
           std::optional<std::string> https_upper, std::optional<std::string> https_lower)
      : http_upper_env("HTTP_PROXY", std::move(http_upper)),
        http_lower_env("http_proxy", std::move(http_lower)),
        https_upper_env("HTTPS_PROXY", std::move(https_upper)),
        https_lower_env("https_proxy", std::move(https_lower)) {}

  ScopedEnv http_upper_env, http_lower_env, https_upper_env, https_lower_env;
  ScopedEnv no_upper_env{"NO_PROXY", "127.0.0.1,localhost"};
  ScopedEnv no_lower_env{"no_proxy", "127.0.0.1,localhost"};
};

StreamEnd::Kind stream_kind(const HttpClient& client, const std::string& url) {
  return client
      .stream(
          url, {}, [](const ResponseHead&) { return StreamControl::Continue; },
          [](std::string_view) { return StreamControl::Continue; })
      .kind;
}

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

// A chunked body may end with trailer lines, which curl hands over like header lines after the
// head they follow. They belong to no head: a redirect's trailer is not the next answer's first
// line, and a Location trailer makes no final answer a redirect.
TEST(HttpClient, TrailersOfABodyStartNoHeadAndReopenNone) {
  const auto chunked = [](const std::string& status_and_headers, const std::string& trailer) {
    return status_and_headers + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n" + trailer +
           "\r\n";
  };
  struct Row {
    std::string name;
    std::string first_answer;  // to GET /a; GET /b is answered 200 "ok"
    long status;
    std::string body;
    std::size_t requests;
  };
  const std::vector<Row> rows = {
      {"a followed redirect's body ends with a Location trailer",
       chunked("HTTP/1.1 302 Found\r\nLocation: /b\r\n", "Location: /c\r\n"), 200, "ok", 2},
      {"a followed redirect's body ends with another trailer",
       chunked("HTTP/1.1 302 Found\r\nLocation: /b\r\n", "X-Checksum: 1\r\n"), 200, "ok", 2},
      {"a final 300's body ends with a Location trailer",
       chunked("HTTP/1.1 300 Multiple Choices\r\n", "Location: /b\r\n"), 300, "abc", 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testing::RawServer server([&](const std::string& request) {
      if (request.starts_with("GET /a ")) return row.first_answer;
      if (request.starts_with("GET /b ")) {
        return std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
      }
      return std::string("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    });
    const auto response = plain_client().get(server.url("/a"));
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_EQ(response->head.status, row.status);
    EXPECT_EQ(response->body, row.body);
    EXPECT_EQ(server.requests().size(), row.requests);
  }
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

// The three kinds of request, each reduced to the error text of a failure (empty on success).
struct RequestKind {
  const char* label;
  std::function<std::string(const HttpClient&, const std::string&)> send;
};

const RequestKind kRequestKinds[] = {
    {"get",
     [](const HttpClient& client, const std::string& url) {
       const auto result = client.get(url);
       return result ? std::string() : result.error().message;
     }},
    {"get_bounded",
     [](const HttpClient& client, const std::string& url) {
       const auto result = client.get_bounded(url, 1024);
       return result ? std::string() : result.error().message;
     }},
    {"post_form",
     [](const HttpClient& client, const std::string& url) {
       const auto result = client.post_form(url, {{"k", "v", std::nullopt}});
       return result ? std::string() : result.error().message;
     }},
};

TEST(HttpClient, NoKindOfRequestReachesALocalFileDirectlyOrByARedirect) {
  LocalServer server([](httplib::Server& s) {
    const auto to_file = [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("file:///etc/passwd");
    };
    s.Get("/moved", to_file);
    s.Post("/moved", to_file);
  });
  for (const auto& kind : kRequestKinds) {
    for (const std::string& url : {std::string("file:///etc/passwd"), server.url("/moved")}) {
      SCOPED_TRACE(std::string(kind.label) + " " + url);
      EXPECT_THAT(kind.send(plain_client(), url),
                  ::testing::StartsWith("error sending request for url (" + url + ")"));
    }
  }
}

enum class Framing { ContentLength, Chunked };

struct BoundedCase {
  const char* label;
  Framing framing;
  std::size_t size;
  bool accepted;
};

void PrintTo(const BoundedCase& row, std::ostream* out) { *out << row.label; }

class BoundedGet : public ::testing::TestWithParam<BoundedCase> {};

constexpr std::size_t kCap = 1000;

TEST_P(BoundedGet, ReadsABodyUpToTheCapAndRefusesALongerOne) {
  const auto& row = GetParam();
  std::string bytes(row.size, 'a');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
  LocalServer server([&](httplib::Server& s) {
    s.Get("/reply", [&](const httplib::Request&, httplib::Response& res) {
      res.status = 201;
      if (row.framing == Framing::ContentLength) {
        res.set_content(bytes, "text/plain");
        return;
      }
      // Pieces each within the cap, so only their sum can exceed it.
      res.set_chunked_content_provider(
          "text/plain", [&](std::size_t offset, httplib::DataSink& sink) {
            if (offset == bytes.size()) {
              sink.done();
              return true;
            }
            const std::size_t length = std::min<std::size_t>(300, bytes.size() - offset);
            return sink.write(bytes.data() + offset, length);
          });
    });
  });
  const auto reply = plain_client().get_bounded(server.url("/reply"), kCap);
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  EXPECT_EQ(reply->head.status, 201);
  if (row.accepted) {
    ASSERT_TRUE(reply->body.has_value()) << reply->body.error().message;
    EXPECT_EQ(*reply->body, bytes);
  } else {
    ASSERT_FALSE(reply->body.has_value());
    EXPECT_EQ(reply->body.error().message, "error reading response body: longer than 1000 bytes");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, BoundedGet,
    ::testing::Values(BoundedCase{"EmptyByLength", Framing::ContentLength, 0, true},
                      BoundedCase{"LengthAtTheCap", Framing::ContentLength, kCap, true},
                      BoundedCase{"ChunksAtTheCap", Framing::Chunked, kCap, true},
                      BoundedCase{"LengthOneByteOver", Framing::ContentLength, kCap + 1, false},
                      BoundedCase{"ChunksOneByteOver", Framing::Chunked, kCap + 1, false}),
    [](const auto& info) { return std::string(info.param.label); });

// Waits for the server's thread to notice that the client went away.
int hang_ups_seen(const testing::RawServer& server) {
  for (int i = 0; i < 1000 && server.hang_ups() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return server.hang_ups();
}

TEST(HttpClient, ABoundedGetRefusesAnAnnouncedLengthBeforeTheBodyIsWaitedFor) {
  // One past the cap, and one past what 64 bits hold.
  for (const std::string& length :
       {std::to_string(kCap + 1), std::string("18446744073709551616")}) {
    SCOPED_TRACE(length);
    // The body would follow only after a pause far longer than the test, and only if the client
    // were still there.
    testing::RawServer server([&](const std::string&) {
      return testing::RawReply{
          .bytes = "HTTP/1.1 200 OK\r\nContent-Length: " + length + "\r\n\r\n",
          .pause = std::chrono::seconds(20),
          .after_pause = std::string(kCap + 1, 'x'),
      };
    });
    const auto reply = plain_client().get_bounded(server.url("/reply"), kCap);
    ASSERT_TRUE(reply.has_value()) << reply.error().message;
    EXPECT_EQ(reply->head.status, 200);
    ASSERT_FALSE(reply->body.has_value());
    EXPECT_EQ(reply->body.error().message, "error reading response body: longer than 1000 bytes");
    EXPECT_EQ(hang_ups_seen(server), 1);
  }
}

TEST(HttpClient, ABoundedGetTellsABrokenBodyFromNoResponse) {
  testing::RawServer server([](const std::string&) {
    return std::string("HTTP/1.1 503 Busy\r\nContent-Length: 100\r\n\r\ncut short");
  });
  const auto broken = plain_client().get_bounded(server.url("/reply"), kCap);
  ASSERT_TRUE(broken.has_value()) << broken.error().message;
  EXPECT_EQ(broken->head.status, 503);
  ASSERT_FALSE(broken->body.has_value());
  EXPECT_THAT(broken->body.error().message, ::testing::StartsWith("error reading response body: "));

  RefusingPort refusing;
  const auto refused = plain_client().get_bounded(refusing.url("/reply"), kCap);
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error().message,
              ::testing::StartsWith("error sending request for url (" + refusing.url("/reply")));
}

TEST(HttpClient, TheWholeExchangeLimitEndsAResponseThatStalls) {
  testing::RawServer server([](const std::string&) {
    return testing::RawReply{
        .bytes = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nfive.",
        .pause = std::chrono::seconds(20),
        .after_pause = "five.",
    };
  });
  const ExchangeTimeouts limits{.connect = std::chrono::seconds(10),
                                .whole = std::chrono::milliseconds(300)};
  const auto reply = plain_client().get_bounded(server.url("/reply"), kCap, limits);
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  ASSERT_FALSE(reply->body.has_value()) << "the whole body arrived: the limit was not applied";
  EXPECT_THAT(reply->body.error().message, ::testing::StartsWith("error reading response body: "));
  EXPECT_EQ(hang_ups_seen(server), 1);
}

TEST(HttpClient, PostFormSendsThePartsInOrderAndNamesItsAgentOnlyWhenSet) {
  const std::vector<FormPart> parts = {{"zeta", "last letter", std::nullopt},
                                       {"alpha", "first letter", std::nullopt},
                                       {"upload", std::string("\x1f\x8b\0bytes", 8), "log.zip"}};
  HttpClientSettings anonymous;
  anonymous.user_agent = std::nullopt;
  for (const auto& settings : {HttpClientSettings{}, anonymous}) {
    SCOPED_TRACE(settings.user_agent.value_or("no agent"));
    testing::UploadCaptureServer server(201);
    const auto head = HttpClient(settings).post_form(server.url("/up"), parts);
    ASSERT_TRUE(head.has_value()) << head.error().message;
    EXPECT_EQ(head->status, 201);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& [request_head, body] = requests[0];
    EXPECT_TRUE(request_head.starts_with("POST /up HTTP/1.1\r\n"));
    EXPECT_THAT(testing::RawServer::header(request_head, "Content-Type"),
                ::testing::StartsWith("multipart/form-data; boundary="));
    EXPECT_EQ(testing::RawServer::header(request_head, "Expect"), "");
    EXPECT_EQ(testing::RawServer::header(request_head, "User-Agent"),
              settings.user_agent.value_or(""));
    std::size_t at = 0;
    for (const std::string& expected :
         {std::string("name=\"zeta\"\r\n\r\nlast letter\r\n"),
          std::string("name=\"alpha\"\r\n\r\nfirst letter\r\n"),
          "name=\"upload\"; filename=\"log.zip\"\r\n\r\n" + parts[2].value + "\r\n"}) {
      const auto found = body.find(expected, at);
      ASSERT_NE(found, std::string::npos) << expected << " after " << at << " in " << body;
      at = found + expected.size();
    }
  }
}

TEST(HttpClient, PostFormGivesTheHeadWithoutWaitingForTheBody) {
  testing::RawServer server([](const std::string&) {
    return testing::RawReply{
        .bytes = "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 5\r\n\r\n",
        .pause = std::chrono::seconds(20),
        .after_pause = "sorry",
    };
  });
  const auto head = plain_client().post_form(server.url("/up"), {{"k", "v", std::nullopt}});
  ASSERT_TRUE(head.has_value()) << head.error().message;
  EXPECT_EQ(head->status, 500);
  EXPECT_EQ(hang_ups_seen(server), 1);
}

TEST(HttpClientProxy, EachSchemeGoesThroughItsOwnProxy) {
  RecordingProxy http_proxy, https_proxy;
  RefusingPort unused;
  ProxyEnv env(http_proxy.url(), unused.url(""), https_proxy.url(), std::nullopt);
  LogCapture log;
  auto client = create_http_client();
  ASSERT_TRUE(client.has_value()) << client.error().message;
  EXPECT_THAT(log.messages("tavrin"),
              ::testing::ElementsAre("use http proxy: " + http_proxy.url(),
                                     "use https proxy: " + https_proxy.url()));

  RefusingPort origin;
  const std::string http_url = origin.url("/feed.yml");
  auto response = client->get(http_url);
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(response->body, "via proxy");

  const std::string authority = "127.0.0.1:" + std::to_string(origin.port());
  // A tunnel that opens but carries no TLS is a failed request, not a broken body.
  EXPECT_EQ(stream_kind(*client, "https://" + authority + "/app.zip"),
            StreamEnd::Kind::RequestFailed);

  EXPECT_THAT(http_proxy.requests(), ::testing::ElementsAre("GET " + http_url));
  EXPECT_THAT(https_proxy.requests(), ::testing::ElementsAre("CONNECT " + authority));
}

// Only a connection closed before any answer is a busy server's sign; a proxy that refuses the
// tunnel has answered.
TEST(HttpClientProxy, AProxysRefusalIsNoConnectionClosedUnanswered) {
  struct Case {
    const char* name;
    std::string reply;
    bool closed_unanswered;
    std::optional<CauseCode> cause;
    bool final;  // no later try can get further
  };
  const Case cases[] = {
      {"ClosedAtOnce", "", true, std::nullopt, false},
      {"TunnelRefused", "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n", false,
       CauseCode::Proxy, false},
      {"CredentialsAsked",
       "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
       "realm=\"p\"\r\nContent-Length: 0\r\n\r\n",
       false, CauseCode::Proxy, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::RawServer proxy([&](const std::string&) { return c.reply; });
    ProxyEnv env(std::nullopt, std::nullopt, std::nullopt, proxy.url(""));
    auto client = create_http_client();
    ASSERT_TRUE(client.has_value()) << client.error().message;
    const auto end = client->stream(
        "https://127.0.0.1:9/app.zip", {},
        [](const ResponseHead&) { return StreamControl::Continue; },
        [](std::string_view) { return StreamControl::Continue; });
    EXPECT_EQ(end.kind, StreamEnd::Kind::RequestFailed);
    EXPECT_EQ(end.closed_unanswered, c.closed_unanswered) << end.error;
    ASSERT_TRUE(end.cause.has_value());
    if (c.cause) {
      EXPECT_EQ(end.cause->code, *c.cause) << end.cause->detail;
    }
    EXPECT_EQ(end.cause->final, c.final) << end.cause->detail;
  }
}

TEST(HttpClientProxy, OnlyALowerCaseHttpsProxyServesHttpsAlone) {
  RecordingProxy https_proxy;
  ProxyEnv env(std::nullopt, std::nullopt, std::nullopt, https_proxy.url());
  LocalServer direct([](httplib::Server& s) {
    s.Get("/feed.yml", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("direct", "text/plain");
    });
  });
  LogCapture log;
  auto client = create_http_client();
  ASSERT_TRUE(client.has_value()) << client.error().message;
  EXPECT_THAT(log.messages("tavrin"),
              ::testing::ElementsAre("use https proxy: " + https_proxy.url()));

  auto response = client->get(direct.url("/feed.yml"));
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(response->body, "direct");
  EXPECT_FALSE(client->get("https://127.0.0.1:9/app.zip").has_value());
  EXPECT_THAT(https_proxy.requests(), ::testing::ElementsAre("CONNECT 127.0.0.1:9"));
}

TEST(HttpClientProxy, CredentialsReachTheProxyButNeverTheLog) {
  RecordingProxy http_proxy, https_proxy;
  const auto with_user = [](const RecordingProxy& proxy) {
    return "http://user:s3cret@127.0.0.1:" + std::to_string(proxy.port());
  };
  ProxyEnv env(with_user(http_proxy), std::nullopt, with_user(https_proxy), std::nullopt);
  LogCapture log;
  auto client = create_http_client();
  ASSERT_TRUE(client.has_value()) << client.error().message;
  ASSERT_TRUE(client->get("http://127.0.0.1:9/feed.yml").has_value());
  EXPECT_FALSE(client->get("https://127.0.0.1:9/app.zip").has_value());

  const std::string basic = "Basic dXNlcjpzM2NyZXQ=";  // user:s3cret
  EXPECT_THAT(http_proxy.authorizations(), ::testing::ElementsAre(basic));
  EXPECT_THAT(https_proxy.authorizations(), ::testing::ElementsAre(basic));
  EXPECT_THAT(
      log.messages("tavrin"),
      ::testing::ElementsAre(
          "use http proxy: http://user:***@127.0.0.1:" + std::to_string(http_proxy.port()),
          "use https proxy: http://user:***@127.0.0.1:" + std::to_string(https_proxy.port())));
}

// A proxy that takes Digest only refuses the Basic credentials sent with the first request; the
// request is asked again with Digest, plain and through a tunnel, and the proxy's later requests
// go with Digest at once.
TEST(HttpClientProxy, AProxyThatTakesOnlyDigestGetsTheCredentialsAsDigest) {
  const auto digest_from_user = [](const std::string& head) {
    const auto auth = testing::RawServer::header(head, "Proxy-Authorization");
    return auth.starts_with("Digest ") && auth.find("username=\"user\"") != std::string::npos &&
           auth.find("nonce=\"n0nce\"") != std::string::npos;
  };
  testing::RawServer proxy([&](const std::string& head) -> std::string {
    if (!digest_from_user(head)) {
      return "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Digest "
             "realm=\"office\", nonce=\"n0nce\", qop=\"auth\"\r\nContent-Length: 6\r\n"
             "Connection: close\r\n\r\ndenied";
    }
    if (head.starts_with("CONNECT")) return "HTTP/1.1 200 Connection established\r\n\r\n";
    return "HTTP/1.1 200 OK\r\nContent-Length: 9\r\nConnection: close\r\n\r\nvia proxy";
  });
  const std::string with_user = "http://user:s3cret@" + proxy.url("").substr(7);  // after http://
  ProxyEnv env(with_user, std::nullopt, with_user, std::nullopt);
  LogCapture log;
  auto client = create_http_client();
  ASSERT_TRUE(client.has_value()) << client.error().message;

  auto response = client->get("http://127.0.0.1:9/feed.yml");
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(response->head.status, 200);
  EXPECT_EQ(response->body, "via proxy");
  const auto first = proxy.requests();
  ASSERT_GE(first.size(), 2u);  // Basic refused, (a challenge,) Digest answered
  EXPECT_EQ(testing::RawServer::header(first.front(), "Proxy-Authorization"),
            "Basic dXNlcjpzM2NyZXQ=");
  EXPECT_TRUE(digest_from_user(first.back())) << first.back();

  // Through a tunnel (the proxy closes it at once: the request fails, past the proxy).
  EXPECT_FALSE(client->get("https://127.0.0.1:9/app.zip").has_value());
  const auto requests = proxy.requests();
  ASSERT_GT(requests.size(), first.size());
  EXPECT_TRUE(requests.back().starts_with("CONNECT 127.0.0.1:9")) << requests.back();
  EXPECT_TRUE(digest_from_user(requests.back())) << requests.back();
  for (std::size_t i = first.size(); i < requests.size(); ++i) {
    EXPECT_FALSE(
        testing::RawServer::header(requests[i], "Proxy-Authorization").starts_with("Basic"))
        << "Basic again after the proxy asked for Digest";
  }
  for (const auto& line : log.messages("tavrin")) {
    EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
  }
}

TEST(HttpClientProxy, UnusableProxyValuesFailTheClient) {
  struct Case {
    std::string value;
    std::string line;  // the one line written
  };
  const std::vector<Case> cases = {
      {"", "use http proxy: "},
      {"ftp://user:s3cret@proxy.example:21", "use http proxy: ftp://user:***@proxy.example:21"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ProxyEnv env(c.value, std::nullopt, std::nullopt, std::nullopt);
    LogCapture log;
    const auto client = create_http_client();
    ASSERT_FALSE(client.has_value());
    EXPECT_FALSE(client.error().message.empty());
    EXPECT_EQ(client.error().message.find("s3cret"), std::string::npos) << client.error().message;
    EXPECT_THAT(log.messages("tavrin"), ::testing::ElementsAre(c.line));
  }
}

std::string base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 3; ++j) {
      group = group << 8 | (j < n ? static_cast<unsigned char>(bytes[i + j]) : 0u);
    }
    for (std::size_t j = 0; j < 4; ++j) {
      out += j <= n ? kDigits[(group >> (18 - 6 * j)) & 63] : '=';
    }
  }
  return out;
}

// Fails the test when any of the texts holds a byte sequence of the password, as written in the
// value or as decoded.
void expect_no_secret(const std::vector<std::string>& texts,
                      const std::vector<std::string>& secrets) {
  for (const auto& text : texts) {
    for (const auto& secret : secrets) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << " shows in: " << text;
    }
  }
}

TEST(HttpClientProxy, CredentialsOfAnyCharactersReachTheProxyAndNothingElse) {
  struct Case {
    std::string value;  // "{proxy}" stands for the recording proxy's "127.0.0.1:port"
    bool https;         // given as HTTPS_PROXY and used for an https address
    std::string user, password;
    std::vector<std::string> secrets;  // must show nowhere
  };
  const std::vector<Case> cases = {
      {"http://user:pa?ss@{proxy}", false, "user", "pa?ss", {"pa?ss"}},
      {"user:pa?ss@{proxy}", false, "user", "pa?ss", {"pa?ss"}},
      {"http://user:pa/ss@{proxy}", false, "user", "pa/ss", {"pa/ss"}},
      {"user:pa#ss@{proxy}", false, "user", "pa#ss", {"pa#ss"}},
      {"user:p@ss@{proxy}", false, "user", "p@ss", {"p@ss"}},
      {"http://user:p%40ss@{proxy}", false, "user", "p@ss", {"p%40ss", "p@ss"}},
      // Read by the usual rules this would be host "us%3Aer", port 12 and a path.
      {"http://us%3Aer:12/x@{proxy}", false, "us:er", "12/x", {"12/x"}},
      {"user:s?e/c#r@t@{proxy}", true, "user", "s?e/c#r@t", {"s?e/c#r@t"}},
      {"HTTP://user:p%2Fw@{proxy}", true, "user", "p/w", {"p%2Fw", "p/w"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    RecordingProxy proxy;
    std::string value = c.value;
    value.replace(value.find("{proxy}"), 7, "127.0.0.1:" + std::to_string(proxy.port()));
    ProxyEnv env(c.https ? std::nullopt : std::optional(value), std::nullopt,
                 c.https ? std::optional(value) : std::nullopt, std::nullopt);
    LogCapture log;
    auto client = create_http_client();
    ASSERT_TRUE(client.has_value()) << client.error().message;

    std::vector<std::string> errors;
    if (c.https) {
      // Nothing behind the tunnel speaks TLS; the CONNECT alone shows the proxy was spoken to in
      // plain HTTP with the credentials.
      auto response = client->get("https://127.0.0.1:9/app.zip");
      ASSERT_FALSE(response.has_value());
      errors.push_back(response.error().message);
      EXPECT_THAT(proxy.requests(), ::testing::ElementsAre("CONNECT 127.0.0.1:9"));
    } else {
      auto response = client->get("http://127.0.0.1:9/feed.yml");
      ASSERT_TRUE(response.has_value()) << response.error().message;
      EXPECT_EQ(response->body, "via proxy");
    }
    EXPECT_THAT(proxy.authorizations(),
                ::testing::ElementsAre("Basic " + base64(c.user + ":" + c.password)));
    ASSERT_EQ(log.messages("tavrin").size(), 1u);
    EXPECT_THAT(log.messages("tavrin").front(), ::testing::HasSubstr(":***@127.0.0.1:"));
    expect_no_secret(log.lines(), c.secrets);
    expect_no_secret(errors, c.secrets);
  }
}

TEST(HttpClientProxy, PasswordsNeverShowInErrors) {
  RefusingPort refusing;
  const std::string port = std::to_string(refusing.port());
  struct Case {
    std::string value;
    bool builds;  // false: the value is unusable; true: the request fails at the proxy
  };
  const std::vector<Case> cases = {
      {"user:se/c?r#e@t@127.0.0.1:" + port, true},
      {"http://user:se/c?r#e@t@127.0.0.1:" + port, true},
      {"user:se/c?r#e@t@127.0.0.1:port", false},
      {"http://user:se/c?r#e@t@", false},
      {"ftp://user:se/c?r#e@t@127.0.0.1:" + port, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ProxyEnv env(c.value, std::nullopt, std::nullopt, std::nullopt);
    LogCapture log;
    auto client = create_http_client();
    ASSERT_EQ(client.has_value(), c.builds);
    std::vector<std::string> errors;
    if (client) {
      auto response = client->get("http://127.0.0.1:9/feed.yml");
      ASSERT_FALSE(response.has_value());
      errors.push_back(response.error().message);
    } else {
      errors.push_back(client.error().message);
    }
    EXPECT_FALSE(errors.front().empty());
    expect_no_secret(log.lines(), {"se/c?r#e@t"});
    expect_no_secret(errors, {"se/c?r#e@t"});
  }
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
      // The host follows the last "@": whatever lies before it is user information.
      {"http://proxy:3128/a@b", "http://proxy:***@b"},
      {"http://user:pa/ss?w#rd@proxy:3128", "http://user:***@proxy:3128"},
      {"user:p@ss@proxy:3128", "user:***@proxy:3128"},
      {"user:a://b@proxy:3128", "user:***@proxy:3128"},
      {"HTTPS://user:pw@proxy", "HTTPS://user:***@proxy"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_proxy(c.in), c.out);
}

}  // namespace
}  // namespace tavrin
