/*
 * Runs component downloads against local servers and judges them by the returned record, the
 * progress messages, the captured log lines and the requests the servers saw. The fixture starts a
 * download as a task, drains its progress channel until it closes and only then joins the task, so
 * the record and the complete progress list come back together. Tests of the alternate digest
 * either put a feed in the parser's cache first or leave it out to force a fresh read.
 */
#include "components/component_download.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "core/proxy_routes.hpp"
#include "core/task.hpp"
#include "download/resume_record.hpp"
#include "parser/feed_retrieval.hpp"
#include "support/digests.hpp"
#include "support/fast_retries.hpp"
#include "support/file_server.hpp"
#include "support/local_server.hpp"
#include "support/log_capture.hpp"
#include "support/raw_server.hpp"
#include "support/release_site.hpp"
#include "support/scoped_env.hpp"
#include "support/signing_key.hpp"
#include "support/temp_dir.hpp"
#include "support/tinyproxy.hpp"

namespace tavrin {
namespace {

using ::testing::ElementsAre;
using testing::FileServer;
using ::testing::IsEmpty;
using testing::LogCapture;
using testing::md5_hex;
using testing::read_file;
using testing::ReleaseSite;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TinyProxy;
using testing::write_file;

// These 23 bytes differ in length from the 4321 that component() claims, so a test can tell
// whether a number came from the server or from the feed.
const std::string kContent = "component archive bytes";

// The lambda takes unsigned char because std::toupper is undefined for a negative char value.
std::string uppercase(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

std::size_t count_starting(const std::vector<std::string>& lines, const std::string& prefix) {
  return static_cast<std::size_t>(std::ranges::count_if(
      lines, [&](const std::string& line) { return line.starts_with(prefix); }));
}

// A feed listing one component with the given role and digest.
std::string one_component_feed(const std::string& role, const std::string& md5) {
  return "version: 2.0.0\n"
         "files:\n"
         "  - url: app.zip\n"
         "    sha512: abc\n"
         "    size: 10\n"
         "componments:\n"
         "  - role: " +
         role +
         "\n"
         "    version: 1.0.0\n"
         "    url: c.zip\n"
         "    md5: \"" +
         md5 +
         "\"\n"
         "    size: 5\n";
}

class ComponentDownloadTest : public ::testing::Test {
 protected:
  struct Outcome {
    LocalComponent record;
    std::vector<ProgressMessage> progress;
  };

  // Options are taken by value because the retry pauses are overwritten here. A test that sets its
  // own retry timing has to call download() directly, or its values are lost.
  Outcome run(const Component& component, const std::string& feed_url,
              ComponentDownloadOptions options = {}) {
    options.sharing.retry = testing::fast_retries();
    return download(component, dir.path(), feed_url, options);
  }

  // The download with the options as they are, into `cache`.
  static Outcome download(const Component& component, const std::filesystem::path& cache,
                          const std::string& feed_url, const ComponentDownloadOptions& options) {
    // The sender is moved into the task and on into the download, which leaves no copy here to
    // hold the channel open; the lambda is mutable for that second move. The other captures are
    // references, valid because the task is joined before this function returns.
    auto [sender, receiver] = make_channel<ProgressMessage>(100);
    auto task = spawn([&, sender = std::move(sender)]() mutable {
      return download_componment(component, cache, feed_url, std::move(sender), options);
    });
    // Receives until the channel closes, so the list is complete before the task is joined for its
    // record.
    std::vector<ProgressMessage> progress;
    while (auto message = receiver.recv()) progress.push_back(*message);
    return {*task.join(), progress};
  }

  Component component(const std::string& url, const std::string& md5) const {
    return {"resources", "1.0.3", url, md5, 4321};
  }

  TempDir dir;
  TempDir scratch;
  // Shared by all runs of one test, so counts taken from it add up over them. Tests that count per
  // row open a capture of their own.
  LogCapture capture;
};

// A local path is taken without comparing the digest: "not checked" could match no file and still
// ends up in the record. The copy is named after the role alone, so "Comp.ZIP" becomes
// "resources", and the one progress message carries the feed's 4321 rather than the bytes copied.
TEST_F(ComponentDownloadTest, ALocalPathIsCopiedUnderTheRoleWithOneProgressMessage) {
  write_file(scratch / "Comp.ZIP", kContent);
  const auto outcome = run(component((scratch / "Comp.ZIP").string(), "not checked"), "");
  ASSERT_TRUE(outcome.record.path.has_value());
  EXPECT_EQ(*outcome.record.path, (dir / "resources").string());
  EXPECT_EQ(read_file(dir / "resources"), kContent);
  EXPECT_THAT(outcome.progress, ElementsAre(ProgressMessage{"resources", 4321}));
  EXPECT_EQ(outcome.record.md5, "not checked");

  // A failed copy shows as an absent path, one log line and no progress, although the first run
  // has already put a file under the same role's name.
  const auto missing = run(component((scratch / "missing.zip").string(), ""), "");
  EXPECT_FALSE(missing.record.path.has_value());
  EXPECT_TRUE(missing.progress.empty());
  EXPECT_EQ(count_starting(capture.messages("tavrin"),
                           "copy " + (scratch / "missing.zip").string() + " error: "),
            1u);
}

// The file name is the last part of the address in lower case, "Res.zip" giving "res.zip", while
// the request keeps the case and gains the version as its query. The last progress message counts
// the 23 bytes served, not the feed's 4321.
TEST_F(ComponentDownloadTest, AnEmptyDigestAcceptsTheFirstDownload) {
  FileServer server(kContent);
  const auto outcome = run(component(server.url("/pkg/Res.zip"), ""), "");
  ASSERT_TRUE(outcome.record.path.has_value());
  EXPECT_EQ(*outcome.record.path, (dir / "res.zip").string());
  EXPECT_EQ(read_file(*outcome.record.path), kContent);
  EXPECT_EQ(server.requests().front().target, "/pkg/Res.zip?t=1.0.3");
  EXPECT_EQ(outcome.progress.back(), ProgressMessage("resources", kContent.size()));
}

// The computed digest is lower-case hexadecimal and the comparison is exact, so an upper-case one
// fails each of the three tries. The feed repeats the same digest, so the lookups after the second
// and third mismatch succeed yet change nothing: three mismatch lines, two lookup lines.
TEST_F(ComponentDownloadTest, UpperCaseHexNeverVerifiesAndTheSecondAndThirdMismatchLookAgain) {
  FileServer server(kContent);
  const std::string expected = uppercase(md5_hex(kContent));
  ReleaseSite feed;
  feed.put("/latest-mac.yml", one_component_feed("resources", expected));
  // Reading the feed once caches it under its address, where the lookup during the download finds
  // it.
  ASSERT_TRUE(
      parse_yml(HttpClient(HttpClientSettings{}), feed.url("/latest-mac.yml"), "").has_value());

  const auto outcome = run(component(server.url("/c.zip"), expected), feed.url("/latest-mac.yml"));
  EXPECT_FALSE(outcome.record.path.has_value());
  EXPECT_EQ(outcome.record.md5, expected);
  const auto lines = capture.messages("tavrin");
  EXPECT_EQ(
      count_starting(lines, "resources md5 not match: " + md5_hex(kContent) + " != " + expected),
      3u);
  EXPECT_EQ(count_starting(capture.messages("tavrin::parser"),
                           "found alternate component resources, md5 " + expected),
            2u);
  EXPECT_EQ(count_starting(lines, "try download from alternate url"), 0u)
      << "no dl. in the address";
}

// The first two tries are judged by the stale digest and fail. The lookup after the second brings
// the feed's current digest, which the third try meets with the same bytes, and the record must
// carry that digest instead of the one passed in.
TEST_F(ComponentDownloadTest, ANewerDigestFromTheCachedFeedVerifiesTheThirdTryAndIsRecorded) {
  FileServer server(kContent);
  const std::string actual = md5_hex(kContent);
  const std::string stale = md5_hex("an older release");
  ReleaseSite feed;
  feed.put("/latest-mac.yml", one_component_feed("resources", actual));
  ASSERT_TRUE(
      parse_yml(HttpClient(HttpClientSettings{}), feed.url("/latest-mac.yml"), "").has_value());

  const auto outcome = run(component(server.url("/c.zip"), stale), feed.url("/latest-mac.yml"));
  ASSERT_TRUE(outcome.record.path.has_value());
  EXPECT_EQ(outcome.record.md5, actual);
  EXPECT_EQ(count_starting(capture.messages("tavrin"), "resources md5 not match: "), 2u);
  EXPECT_TRUE(capture.contains("resources get md5 from alternate url: " + actual));
  EXPECT_EQ(server.ranges().size(), 3u) << "three tries";
}

// Both feeds have the same text, so it is the signing key that separates success from failure. The
// component passed in is found by its role; its address is empty and its digest stale.
TEST_F(ComponentDownloadTest, AFeedReadAgainIsCheckedAgainstTheMakersKeys) {
  // Two feeds never read before, each with a newer digest, one signed by the maker.
  const testing::SigningKey maker;
  const testing::SigningKey other;
  const FeedTrust trust{{maker.public_line()}};
  const HttpClient client{HttpClientSettings{}};
  // A signed feed vouches for a component by SHA-512.
  const std::string digest = testing::sha512_base64(kContent);
  const std::string feed_text = one_component_feed("resources", digest);
  for (const auto* signer : {&maker, &other}) {
    ReleaseSite feed;
    feed.put("/latest-mac.yml", feed_text);
    feed.put("/latest-mac.yml.minisig",
             signer->sign(feed_text, testing::feed_claims(testing::now_seconds(), "2.0.0")));
    const auto alternate =
        get_alternate_component(client, feed.url("/latest-mac.yml"), component("", "stale"), trust);
    if (signer == &maker) {
      ASSERT_TRUE(alternate.has_value()) << alternate.error().message;
      EXPECT_EQ(alternate->md5, digest);
    } else {
      ASSERT_FALSE(alternate.has_value());
      // A rejected feed must leave no cache entry, or a later lookup could take its digest without
      // reading and checking the feed again.
      EXPECT_FALSE(get_config_from_map(feed.url("/latest-mac.yml"))) << "nothing cached";
      EXPECT_TRUE(capture.contains("Failed to parse yml: signed by an unknown key " + other.id()));
    }
  }
}

// Nothing is cached for this feed address and its port refuses connections, so the lookup after
// the second mismatch fails. That ends the run with two part requests instead of three.
TEST_F(ComponentDownloadTest, AFailedAlternateLookupEndsTheTries) {
  FileServer server(kContent);
  testing::RefusingPort no_feed;
  const auto outcome =
      run(component(server.url("/c.zip"), md5_hex("other")), no_feed.url("/feed.yml"));
  EXPECT_FALSE(outcome.record.path.has_value());
  EXPECT_TRUE(capture.contains("get md5 from alternate url error"));
  EXPECT_EQ(server.ranges().size(), 2u) << "the third try never starts";
}

// The 404 on the size probe ends each try before its part is requested, so three tries leave three
// requests. The address qualifies because "dl." appears in it, here in the path. For the last try
// the host and port are replaced, the path is kept and "?t=1.0.3" is dropped.
TEST_F(ComponentDownloadTest, ADlAddressGetsOneLastTryFromTheFallbackHostWithoutTheQuery) {
  FileServer broken(kContent);
  broken.set_probe_status(404);
  FileServer fallback(kContent);
  ComponentDownloadOptions options;
  options.fallback_host = "127.0.0.1:" + std::to_string(fallback.port());
  const std::string url = broken.url("/dl.pkg/c.zip");

  const auto outcome = run(component(url, md5_hex(kContent)), "", options);
  ASSERT_TRUE(outcome.record.path.has_value());
  EXPECT_EQ(read_file(*outcome.record.path), kContent);
  EXPECT_EQ(broken.requests().size(), 3u);
  EXPECT_EQ(count_starting(capture.messages("tavrin"), "Failed to download "), 3u);
  ASSERT_FALSE(fallback.requests().empty());
  EXPECT_EQ(fallback.requests().front().target, "/dl.pkg/c.zip");
  EXPECT_TRUE(
      capture.contains("try download from alternate url: " + fallback.url("/dl.pkg/c.zip")));

  // The fallback's file is checked too.
  const auto wrong = run(component(url, md5_hex("something else")), "", options);
  EXPECT_FALSE(wrong.record.path.has_value());

  // Without "dl." there is no last try.
  FileServer other(kContent);
  other.set_probe_status(503);
  // The fallback host has already served the runs above, so the check is that its count stays the
  // same, not that it is zero.
  const std::size_t fallback_requests = fallback.requests().size();
  const auto plain = run(component(other.url("/pkg/c.zip"), ""), "", options);
  EXPECT_FALSE(plain.record.path.has_value());
  EXPECT_EQ(fallback.requests().size(), fallback_requests);
}

// The reply has no Content-Length and ends when the connection closes, so a body cut short looks
// complete to HTTP. One byte more or less than 4321 fails all three tries. The rows share the
// cache folder, but the file left by the first is not reused, because without a digest nothing can
// verify it.
TEST_F(ComponentDownloadTest, ABodyWithoutALengthIsHeldToTheFeedsSize) {
  // Without a digest to judge the file, only the feed's size (4321) can.
  for (const auto& [length, taken] :
       {std::pair<std::size_t, bool>{4321, true}, {4322, false}, {4320, false}}) {
    SCOPED_TRACE(length);
    testing::RawServer server([length](const std::string&) {
      return "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(length, 'c');
    });
    LogCapture log;
    const auto record = run(component(server.url("/c.zip"), ""), "").record;
    EXPECT_EQ(record.path.has_value(), taken);
    EXPECT_EQ(count_starting(log.messages("tavrin"), "Failed to download "), taken ? 0u : 3u);
  }
}

TEST_F(ComponentDownloadTest, TheNextTryWaitsAsTheAnswerThatEndedTheLastOneAsked) {
  using namespace std::chrono_literals;
  // The server asks for a second, capped at 300 ms: far beyond the backoff's 8 ms at most. With
  // the run's patience spent, busy answers are failed tries.
  ComponentDownloadOptions options;
  options.sharing.retry = {.base = 2ms, .cap = 8ms, .retry_after_cap = 300ms, .patience = 0ms};
  struct Row {
    std::string name;
    bool part;              // the part's requests are answered busy, not the size probe's
    // With a busy probe, arrivals 0 to 2 are the busy probes, so this is 2. With a busy part,
    // arrival 0 is the probe and 1 to 3 are the part's requests, so it is 3. The second try adds a
    // probe and a part, which makes last_busy + 3 arrivals in all: 5 and 6.
    std::size_t last_busy;  // the arrival of the answer that ended the first try
  };
  for (const Row& row :
       {Row{"the size probe is busy", false, 2}, Row{"the part is busy", true, 3}}) {
    SCOPED_TRACE(row.name);
    ReleaseSite site;
    site.put("/c.zip", kContent);
    std::atomic<bool> armed = false;
    if (row.part) {
      // Armed by the probe: the next three requests, all the part's, are busy.
      site.before("/c.zip", [&] {
        // exchange returns false only for the first request, so the busy answers are set once.
        // Without the flag later requests would set them again.
        if (!armed.exchange(true)) site.busy("/c.zip", 3, "1");
      });
    } else {
      site.busy("/c.zip", 3, "1");
    }
    TempDir cache;
    const auto record =
        download(component(site.url("/c.zip"), md5_hex(kContent)), cache.path(), "", options)
            .record;
    EXPECT_TRUE(record.path.has_value());
    // Then the second try: its probe and its part.
    const auto arrivals = site.arrivals();
    ASSERT_EQ(arrivals.size(), row.last_busy + 3);
    EXPECT_GE(arrivals[row.last_busy + 1].at - arrivals[row.last_busy].at, 300ms);
  }
}

// In the first three rows twelve busy answers fit within ten seconds of patience, so the file
// arrives with no try spent. In the last, 100000 answers outlast 150 ms, and from then on busy
// answers fail the tries until all three are used up.
TEST_F(ComponentDownloadTest, ABusyServerIsWaitedOutWithoutSpendingATryWhileThePatienceLasts) {
  using namespace std::chrono_literals;
  struct Row {
    std::string name;
    int busy;     // busy answers before the server serves
    bool part;    // the part's requests are busy, not the size probe's
    bool closes;  // the server closes connections unanswered instead of answering 503
    std::chrono::milliseconds patience;
    bool arrives;
  };
  for (const Row& row : {
           Row{"the size probe gets 503s", 12, false, false, 10s, true},
           Row{"the part gets 503s", 12, true, false, 10s, true},
           Row{"connections closed unanswered", 12, false, true, 10s, true},
           Row{"the patience runs out", 100000, false, false, 150ms, false},
       }) {
    SCOPED_TRACE(row.name);
    LogCapture log;
    ComponentDownloadOptions options;
    options.sharing.retry = testing::fast_busy_waits(row.patience);
    std::atomic<int> busy_left = row.busy;
    std::atomic<bool> armed = !row.part;
    ReleaseSite site;
    site.put("/c.zip", kContent);
    std::optional<testing::RawServer> closing;
    std::string url = site.url("/c.zip");
    if (row.closes) {
      closing.emplace([&](const std::string&) {
        // An empty reply makes the server close without answering. fetch_sub returns the old
        // value, so the first twelve requests see 12 down to 1 and are closed, and the thirteenth
        // sees 0 and is served.
        if (busy_left.fetch_sub(1) > 0) return std::string();
        return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kContent.size()) +
               "\r\n\r\n" + kContent;
      });
      url = closing->url("/c.zip");
    } else if (row.part) {
      // Armed by the probe: the part's requests are busy.
      site.before("/c.zip", [&] {
        if (!armed.exchange(true)) site.busy("/c.zip", row.busy);
      });
    } else {
      site.busy("/c.zip", row.busy);
    }
    TempDir cache;
    const auto record =
        download(component(url, md5_hex(kContent)), cache.path(), "", options).record;
    EXPECT_EQ(record.path.has_value(), row.arrives);
    // Every busy answer was waited out, each wait logged with its reason; no try was spent
    // until the patience ran out.
    const auto waits = count_starting(log.messages("tavrin::download"), url + "?t=1.0.3 busy (");
    EXPECT_EQ(count_starting(log.messages("tavrin"), "Failed to download "), row.arrives ? 0u : 3u);
    EXPECT_EQ(count_starting(log.messages("tavrin::download"), "part retries "), 0u);
    if (row.arrives) {
      EXPECT_EQ(waits, static_cast<std::size_t>(row.busy));
      EXPECT_EQ(read_file(*record.path), kContent);
    } else {
      // How many waits fit into the patience depends on timing, so only a lower bound is checked.
      EXPECT_GE(waits, 3u);
    }
  }
}

// The system's proxy settings, the same for every address.
class FixedSystemProxies final : public SystemProxies {
 public:
  explicit FixedSystemProxies(std::string answer) : answer_(std::move(answer)) {}
  std::vector<std::string> proxies_for(const std::string&) override { return {answer_}; }

 private:
  std::string answer_;
};

// A proxy that wants credentials the run does not have refuses every try alike: the first 407
// ends the component's tries, with no wait on it as on a busy server, and names the proxy.
TEST_F(ComponentDownloadTest, AProxyThatWantsCredentialsEndsTheTriesAtOnce) {
  using namespace std::chrono_literals;
  struct Row {
    std::string name;
    bool from_system;  // the system's settings give the proxy, else HTTP_PROXY
    bool credentials;
  };
  for (const Row& row : {Row{"the environment's, with credentials", false, true},
                         Row{"the environment's, without", false, false},
                         Row{"the system's, with credentials", true, true},
                         Row{"the system's, without", true, false}}) {
    SCOPED_TRACE(row.name);
    TinyProxy proxy(TinyProxy::Credentials{"user", "s3cret"});
    const std::string address =
        "http://" + std::string(row.credentials ? "user:s3cret@" : "") + proxy.authority();
    // For the system rows HTTP_PROXY is unset, so the system's answer decides. The lower-case
    // variable is cleared in all rows, because a value from the surrounding environment could
    // otherwise choose the route.
    ScopedEnv variable("HTTP_PROXY", row.from_system ? std::nullopt : std::optional(address));
    ScopedEnv lower("http_proxy", std::nullopt);
    ComponentDownloadOptions options;
    // A busy server would be waited out for ten seconds, with requests all the while.
    options.sharing.retry = testing::fast_busy_waits(10s);
    if (row.from_system) {
      options.sharing.system_proxies =
          std::make_shared<ProxyRoutes>(std::make_shared<FixedSystemProxies>(address));
    }
    FileServer server(kContent);
    const std::string url = server.url("/c.zip");
    TempDir cache;
    LogCapture log;
    const auto record =
        download(component(url, md5_hex(kContent)), cache.path(), "", options).record;
    EXPECT_EQ(record.path.has_value(), row.credentials);
    if (row.credentials) continue;
    // A proxied HTTP request names the full address. Exactly one entry shows that the 407 was
    // neither waited on nor tried again.
    EXPECT_THAT(proxy.requests(), ElementsAre("GET " + url + "?t=1.0.3"));
    ASSERT_TRUE(record.failure.has_value());
    EXPECT_EQ(record.failure->code, CauseCode::Proxy) << record.failure->detail;
    // The log names the environment's proxy with a closing slash and the system's without one.
    const std::string named = "http://" + proxy.authority() + (row.from_system ? "" : "/");
    EXPECT_THAT(log.messages("tavrin"),
                ::testing::Contains("the proxy " + named + " asked for credentials (407) for " +
                                    url + "?t=1.0.3: no user and password are set for it"));
  }
}

// SHA-512 gives 64 bytes, and Base64 writes 4 characters for each group of up to 3 bytes: 22
// groups make 88. That is not the 32 of MD5 hexadecimal, so the length selects SHA-512. The record
// keeps the value in its md5 field all the same.
TEST_F(ComponentDownloadTest, TheInstallerArchiveIsVerifiedBySha512Base64) {
  FileServer server(kContent);
  const std::string sha512 = testing::sha512_base64(kContent);
  ASSERT_EQ(sha512.size(), 88u);
  Component installer{"installer", "2.0.0", server.url("/App.zip"), sha512, kContent.size()};
  const auto outcome = run(installer, "");
  ASSERT_TRUE(outcome.record.path.has_value());
  EXPECT_EQ(outcome.record.md5, sha512);
  EXPECT_EQ(server.ranges().size(), 1u);
}

// Bytes that differ at every offset between versions, enough for a partial file to mean something.
std::string release_bytes(char version) {
  std::string bytes(200000, '\0');
  // The value wraps at 256 and 7 is odd, so the pattern repeats only after 256 bytes, and bytes
  // written at most wrong offsets show up too. Versions 'a' and 'q' differ by 16 at each offset.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(version + i * 7);
  return bytes;
}

// The part requests as "Range|If-Range" (size probes left out).
std::vector<std::string> ranged(const FileServer& server) {
  std::vector<std::string> result;
  for (const auto& request : server.requests()) {
    // Requests keep their order. One sent without If-Range ends in a bare bar, as in
    // "bytes=0-199999|", which tells a start from zero from a resumed part.
    if (!FileServer::is_probe(request)) result.push_back(request.range + "|" + request.if_range);
  }
  return result;
}

// A cached file is used only if it is no link, has no control record beside it and matches a
// digest. The other cases break one of these conditions and must end in one part request and a
// plain file with the right bytes under the same name.
TEST_F(ComponentDownloadTest, AVerifiedFileInTheCacheIsUsedWithoutAnyRequest) {
  const std::string content = release_bytes('a');
  const std::string md5 = md5_hex(content);
  struct Case {
    std::string name;
    std::string cached;    // the file's content in the cache
    bool record;           // a control record beside it
    std::string expected;  // the feed's digest
    bool used;             // taken from the cache without a request
    bool linked = false;   // the cache holds a link to the file, which lies outside
  };
  const std::vector<Case> cases = {
      {"whole and verified", content, false, md5, true},
      {"a link to a whole and verified file outside", content, false, md5, false, true},
      {"verified bytes, but a record says its download never ended", content, true, md5, false},
      {"another file", release_bytes('b'), false, md5, false},
      {"part of the file", content.substr(0, 1000), false, md5, false},
      {"no digest to verify it by", content, false, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir cache;
    FileServer server(content);
    if (c.linked) {
      write_file(scratch / "res.zip", c.cached);
      std::filesystem::create_symlink(scratch / "res.zip", cache / "res.zip");
    } else {
      write_file(cache / "res.zip", c.cached);
    }
    // The record's presence is what counts: the bytes beside it would pass the digest, and the
    // file must still be fetched.
    if (c.record) write_file(resume_record_path(cache / "res.zip"), "{}");
    LogCapture log;
    const auto [record, progress] =
        download(component(server.url("/pkg/Res.zip"), c.expected), cache.path(), "", {});

    ASSERT_TRUE(record.path.has_value());
    EXPECT_EQ(*record.path, (cache / "res.zip").string());
    EXPECT_EQ(read_file(*record.path), content);
    EXPECT_FALSE(std::filesystem::is_symlink(*record.path));
    EXPECT_EQ(log.contains("use cached res.zip"), c.used);
    if (c.used) {
      EXPECT_THAT(server.requests(), IsEmpty());
      EXPECT_THAT(progress, ElementsAre(ProgressMessage{"resources", content.size()}));
    } else {
      EXPECT_EQ(server.ranges().size(), 1u);
      EXPECT_EQ(progress.back(), ProgressMessage("resources", content.size()));
    }
  }
}

// The record claims that 120000 bytes of the range 0 to 199999 are done, so the first part request
// asks for 120000 to 199999 and sends the validator as If-Range. Wrong bytes on disk come to light
// only when the finished file's digest fails. After a failed try the next one asks for the whole
// file with no If-Range.
TEST_F(ComponentDownloadTest, APartialFileResumesAndIsVerifiedOrStartsAgainFromZero) {
  const std::string v1 = release_bytes('a');
  const std::string v2 = release_bytes('q');
  struct Case {
    std::string name;
    std::string on_disk;  // the first 120000 bytes the record claims
    bool new_version;     // the server has v2 once the probe has answered
    std::vector<std::string> ranged;
    std::string log_line;  // part of a line the run logs
    std::size_t mismatches;
  };
  const std::vector<Case> cases = {
      {"the bytes are right: only the rest is fetched",
       v1.substr(0, 120000),
       false,
       {"bytes=120000-199999|\"v1\""},
       "resume download resources at 120000",
       0},
      {"the record claims wrong bytes: the digest catches it, the next try starts from zero",
       std::string(120000, 'x'),
       false,
       {"bytes=120000-199999|\"v1\"", "bytes=0-199999|"},
       "resources md5 not match: ",
       1},
      {"the file changed after the probe: the try fails, the next starts from zero",
       v1.substr(0, 120000),
       true,
       {"bytes=120000-199999|\"v1\"", "bytes=0-199999|"},
       "Failed to download 1/3 ",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir cache;
    FileServer server(v1);
    server.set_validator("\"v1\"");
    const std::string address = server.url("/pkg/Res.zip");
    const auto target = cache / "res.zip";
    write_file(target, c.on_disk);
    // The address carries the version query, as the download requests it, and the size and
    // validator are those of v1, so the record fits what the probe finds.
    write_file(resume_record_path(target),
               record_text({address + "?t=1.0.3", v1.size(), "\"v1\"", {{{0, 199999}, 120000}}}));
    std::atomic<int> seen{0};
    if (c.new_version) {
      server.on_request([&] {
        // Request 1 is the probe and request 2 the resumed part, so the content changes between
        // them, and the If-Range sent with the part no longer matches.
        if (++seen == 2) {
          server.set_content(v2);
          server.set_validator("\"v2\"");
        }
      });
    }
    const std::string& expected = c.new_version ? v2 : v1;
    LogCapture log;
    const auto [record, progress] =
        download(component(address, md5_hex(expected)), cache.path(), "", {});

    ASSERT_TRUE(record.path.has_value());
    EXPECT_EQ(read_file(*record.path), expected);
    EXPECT_EQ(ranged(server), c.ranged);
    const auto lines = log.messages("tavrin");
    const auto download_lines = log.messages("tavrin::download");
    EXPECT_TRUE(
        std::ranges::any_of(
            lines, [&](const std::string& l) { return l.find(c.log_line) != std::string::npos; }) ||
        std::ranges::any_of(
            download_lines,
            [&](const std::string& l) { return l.find(c.log_line) != std::string::npos; }))
        << c.log_line;
    EXPECT_EQ(count_starting(lines, "resources md5 not match: "), c.mismatches);
    EXPECT_EQ(progress.front(), ProgressMessage("resources", 120000))
        << "the first try's progress starts at the bytes on disk";
    // A leftover record would mark the finished file as incomplete and keep a later run from using
    // it out of the cache.
    EXPECT_FALSE(std::filesystem::exists(resume_record_path(target)));
  }
}

}  // namespace
}  // namespace tavrin
