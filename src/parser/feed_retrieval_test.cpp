/*
 * Runs parse_yml against small servers inside the test process and checks the feed it returns, the
 * lines it logs under tavrin::parser and what it leaves in CONFIG_MAP. The cases separate a
 * request that gets no answer, which is tried twice before the backup is used, from an answer that
 * can't be used, which ends the read at once. Others cover decoding, address resolution and the
 * replacement of a cached feed. CONFIG_MAP outlives a single test, so entries stored by one may
 * still be there in the next.
 */
#include "parser/feed_retrieval.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "parser/config_map.hpp"
#include "support/local_server.hpp"
#include "support/log_capture.hpp"
#include "support/raw_server.hpp"

namespace tavrin {
namespace {

using ::testing::ElementsAre;
using testing::LocalServer;
using testing::LogCapture;
using testing::RawServer;
using testing::RefusingPort;
using ::testing::StartsWith;

// The feed sits in c/, so its "../app-2.4.1-mac.zip" has to come out under /config/mac/a/b/.
constexpr std::string_view kFeedPath = "/config/mac/a/b/c/latest-mac.yml";

// Three components: relative, starting with "/", and absolute on another host.
constexpr std::string_view kFeed =
    "version: 2.4.1\n"
    "files:\n"
    "  - {url: ../app-2.4.1-mac.zip, sha512: c2hh, size: 9000}\n"
    "componments:\n"
    "  - {role: resources, version: '1.0', url: x.zip, md5: m1, size: 1}\n"
    "  - {role: tools, version: '1.1', url: /bin/c.zip, md5: m2, size: 2}\n"
    "  - {role: fonts, version: '1.2', url: 'https://other.example/y.zip', md5: m3, size: 3}\n";

HttpClient client() { return HttpClient(HttpClientSettings{}); }

// The handler copies body and type because it runs after serve has returned; hits is copied as a
// pointer, so the counter must outlive the server.
void serve(httplib::Server& server, std::string_view path, std::string body,
           std::string content_type = "text/yaml", std::atomic<int>* hits = nullptr) {
  server.Get(std::string(path), [=](const httplib::Request&, httplib::Response& res) {
    if (hits != nullptr) ++*hits;
    res.set_content(body, content_type);
  });
}

TEST(ParseYml, AnErrorPageIsNotParsedAndTheBackupIsNeverTried) {
  // Atomic because the handlers count on server threads; declared before the servers, so that the
  // counters are destroyed after them.
  std::atomic<int> first_hits = 0, backup_hits = 0;
  LocalServer first([&](httplib::Server& s) {
    s.Get(std::string(kFeedPath), [&](const httplib::Request&, httplib::Response& res) {
      ++first_hits;
      res.status = 500;
      res.set_content("<html><body>Internal Server Error</body></html>", "text/html");
    });
  });
  LocalServer backup([&](httplib::Server& s) {
    serve(s, kFeedPath, std::string(kFeed), "text/yaml", &backup_hits);
  });

  // A page with status 500 is still an answer, so the backup must not be asked even though it
  // holds a good feed.
  const auto config = parse_yml(client(), first.url(kFeedPath), backup.url(kFeedPath));
  ASSERT_FALSE(config.has_value());
  EXPECT_EQ(config.error().message, first.url(kFeedPath) + " answered a web page, not the feed");
  EXPECT_EQ(config.error().cause.value_or(FailureCause{}).code, CauseCode::Other);
  EXPECT_EQ(first_hits, 1);
  EXPECT_EQ(backup_hits, 0);
  EXPECT_FALSE(get_config_from_map(first.url(kFeedPath)).has_value());
}

// A network's sign-in page answers 200 for every address: whether its type or its first bytes
// give it away, it is refused before any parser or signature check sees it.
TEST(ParseYml, ASignInPageInTheFeedsPlaceIsACaptivePortalNotAYamlError) {
  struct Case {
    std::string type;
    std::string body;
  };
  // The first row's body would parse and only its type gives it away. The second claims to be YAML
  // and its page starts after a line break, so the look at the first bytes has to pass over blank
  // space.
  const Case cases[] = {
      {"text/html; charset=utf-8", "version: 2.4.1\n"},
      {"text/yaml", "\n<!DOCTYPE html><html><body>Sign in</body></html>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    LocalServer portal([&](httplib::Server& s) { serve(s, kFeedPath, c.body, c.type); });
    const auto config = parse_yml(client(), portal.url(kFeedPath), "");
    ASSERT_FALSE(config.has_value());
    EXPECT_EQ(config.error().message, portal.url(kFeedPath) + " answered a web page, not the feed");
    // Status 200 makes the page a captive portal; the 500 page in the test above gives the same
    // message but the cause Other.
    EXPECT_EQ(config.error().cause.value_or(FailureCause{}).code, CauseCode::CaptivePortal);
    EXPECT_FALSE(get_config_from_map(portal.url(kFeedPath)).has_value());
  }
}

TEST(ParseYml, ARefusedFirstAddressFallsBackToTheBackupButResolvesAgainstTheFirst) {
  RefusingPort refusing;
  LocalServer backup([](httplib::Server& s) { serve(s, "/mirror/feed.yml", std::string(kFeed)); });
  const std::string first = refusing.url(kFeedPath);
  const std::string second = backup.url("/mirror/feed.yml");
  const std::string dir = refusing.url("/config/mac/a/b/c/");

  LogCapture log;
  const auto config = parse_yml(client(), first, second);
  ASSERT_TRUE(config.has_value()) << config.error().message;

  const auto error_start = "get " + first + " error error sending request for url (" + first;
  // ElementsAre wants exactly these five lines in this order, with both attempts on the first
  // address before the switch. The count is 4: three listed components and the installer added
  // from files.
  EXPECT_THAT(log.messages("tavrin::parser"),
              ElementsAre("start get feed info from " + first, StartsWith("1 / 2, " + error_start),
                          StartsWith("2 / 2, " + error_start), "try to use " + second,
                          "parse " + first + " finish, verison 2.4.1, component count 4"));

  EXPECT_EQ(config->files[0].url, refusing.url("/config/mac/a/b/app-2.4.1-mac.zip"));
  ASSERT_EQ(config->componments.size(), 4u);
  EXPECT_EQ(config->componments[0].url, dir + "x.zip");
  // A leading slash doesn't lead to the host's root here: "/bin/c.zip" lands in the feed's own
  // directory, as c/bin/c.zip.
  EXPECT_EQ(config->componments[1].url, dir + "bin/c.zip");
  EXPECT_EQ(config->componments[2].url, "https://other.example/y.zip");
  // Made from files[0]: the feed's version, the resolved url, and the sha512 "c2hh" in the field
  // that holds an md5 for the others.
  EXPECT_EQ(config->componments[3],
            (Component{"installer", "2.4.1", refusing.url("/config/mac/a/b/app-2.4.1-mac.zip"),
                       "c2hh", 9000}));

  // The cache key is the first address, although the bytes came from the second.
  EXPECT_EQ(get_config_from_map(first), config);
  EXPECT_FALSE(get_config_from_map(second).has_value());
}

TEST(ParseYml, AFirstAddressThatIsNoUrlLeavesTheBackupAsBase) {
  LocalServer backup([](httplib::Server& s) { serve(s, kFeedPath, std::string(kFeed)); });
  const auto config = parse_yml(client(), "no address", backup.url(kFeedPath));
  ASSERT_TRUE(config.has_value()) << config.error().message;
  EXPECT_EQ(config->componments[0].url, backup.url("/config/mac/a/b/c/x.zip"));
  EXPECT_TRUE(get_config_from_map("no address").has_value());
}

TEST(ParseYml, WithoutBackupAnUnreachableAddressIsTriedExactlyTwice) {
  // Closes every connection without an answer: each request fails in transport. That is how a
  // server at its limit may answer too, waited out while the patience lasts; here none is left.
  RawServer dropping([](const std::string&) { return std::string(); });
  LogCapture log;
  HttpClientSettings impatient;
  impatient.retry.patience = std::chrono::milliseconds(0);
  const auto config = parse_yml(HttpClient(impatient), dropping.url(kFeedPath), "");
  ASSERT_FALSE(config.has_value());
  EXPECT_EQ(config.error().message, "get yml info failure");
  // With no patience left the client adds no requests of its own, so these two are parse_yml's
  // attempts.
  EXPECT_EQ(dropping.requests().size(), 2u);
  const auto lines = log.messages("tavrin::parser");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[2], StartsWith("2 / 2, get " + dropping.url(kFeedPath) + " error "));
}

TEST(ParseYml, ABodyThatBreaksOffFailsWithTheClientErrorWithoutRetry) {
  std::atomic<int> hits = 0;
  LocalServer server([&](httplib::Server& s) {
    s.Get(std::string(kFeedPath), [&](const httplib::Request&, httplib::Response& res) {
      ++hits;
      // Promises 1000 bytes but sends 11: the call at offset 0 writes "version: 1\n", the next
      // one, at offset 11, returns false and httplib drops the connection.
      res.set_content_provider(1000, "text/yaml",
                               [](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset > 0) return false;  // drop the connection
                                 sink.write("version: 1\n", 11);
                                 return true;
                               });
    });
  });
  const auto config = parse_yml(client(), server.url(kFeedPath), "");
  ASSERT_FALSE(config.has_value());
  EXPECT_THAT(config.error().message, StartsWith("error reading response body: "));
  EXPECT_EQ(hits, 1);
}

TEST(ParseYml, TheBodyIsDecodedByItsCharsetOrByteOrderMark) {
  const std::string utf8 =
      "version: \"\xC3\xA9t\xC3\xA9\"\nfiles: [{url: a.zip, sha512: s, size: 1}]\n"
      "componments: []\n";
  std::string latin1;
  std::string utf16le = "\xFF\xFE";
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    // In UTF-8 é is C3 A9, in Latin-1 the single byte E9, in UTF-16LE the pair E9 00; the extra
    // ++i steps over the A9.
    if (utf8[i] == '\xC3') {  // é is the only non-ASCII letter here
      latin1 += '\xE9';
      utf16le += std::string("\xE9\0", 2);
      ++i;
    } else {
      latin1 += utf8[i];
      utf16le += std::string{utf8[i], '\0'};
    }
  }
  LocalServer server([&](httplib::Server& s) {
    serve(s, "/latin1/latest-mac.yml", latin1, "text/yaml; charset=ISO-8859-1");
    // The header names latin1 while the body opens with a UTF-16 mark: the mark has to win.
    serve(s, "/utf16/latest-mac.yml", utf16le, "text/yaml; charset=latin1");
  });
  for (const std::string path : {"/latin1/latest-mac.yml", "/utf16/latest-mac.yml"}) {
    const auto config = parse_yml(client(), server.url(path), "");
    ASSERT_TRUE(config.has_value()) << path << ": " << config.error().message;
    EXPECT_EQ(config->version, "\xC3\xA9t\xC3\xA9") << path;
  }
}

TEST(ParseYml, ASecondReadOfTheSameAddressReplacesTheCachedFeed) {
  std::atomic<int> reads = 0;
  LocalServer server([&](httplib::Server& s) {
    s.Get(std::string(kFeedPath), [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(fmt::format("version: '{}'\nfiles: [{{url: a.zip, sha512: s, size: 1}}]\n"
                                  "componments: []\n",
                                  ++reads),
                      "text/yaml");
    });
  });
  const std::string url = server.url(kFeedPath);
  // Other tests fill the same map, so its growth is measured, not its size: two reads of one
  // address add one entry.
  const std::size_t before = CONFIG_MAP.size();
  ASSERT_TRUE(parse_yml(client(), url, "").has_value());
  ASSERT_TRUE(parse_yml(client(), url, "").has_value());
  EXPECT_EQ(CONFIG_MAP.size(), before + 1);
  const auto cached = get_config_from_map(url);
  ASSERT_TRUE(cached.has_value());
  EXPECT_EQ(cached->version, "2");
  // This feed lists no componments, so back() is the installer made from files[0]; without that
  // entry back() would be undefined.
  EXPECT_EQ(cached->componments.back().url, server.url("/config/mac/a/b/c/a.zip"));
}

}  // namespace
}  // namespace tavrin
