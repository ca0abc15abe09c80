/*
 * Runs download_componment against local HTTP servers and a temporary folder and checks the
 * recorded path and digest, the progress messages, the log lines and the number of requests. The
 * fixture's run() starts the download in a task and drains its channel. The tests go from a copied
 * local path through digest checks and the lookup of another digest in a feed to the last try from
 * a fallback host. Several of the expected counts follow from a limit of three tries.
 */
#include "main/component_download.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "core/task.hpp"
#include "parser/feed_retrieval.hpp"
#include "support/file_server.hpp"
#include "support/local_server.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "util/digest.hpp"

namespace tavrin {
namespace {

using ::testing::ElementsAre;
using testing::FileServer;
using testing::LocalServer;
using testing::LogCapture;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// 23 bytes, unlike the 4321 that component() claims, so a progress value shows which size it came
// from.
const std::string kContent = "component archive bytes";

// Overwrites one helper file at each call, so tests pass the scratch folder and leave the download
// folder to the code under test.
std::string md5_of(const std::string& content, const TempDir& dir) {
  write_file(dir / "digest-input", content);
  return *calc_md5(dir / "digest-input", DigestText::Hex);
}

std::string uppercase(std::string text) {
  // toupper is undefined for negative values other than EOF, hence the unsigned char.
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

std::size_t count_starting(const std::vector<std::string>& lines, const std::string& prefix) {
  return static_cast<std::size_t>(std::ranges::count_if(
      lines, [&](const std::string& line) { return line.starts_with(prefix); }));
}

// A feed listing one component with the given role and digest, served at /latest-mac.yml.
class FeedServer {
 public:
  // The handlers copy role and md5 by value because they run when the constructor's reference
  // parameters may be gone.
  FeedServer(const std::string& role, const std::string& md5)
      : server_([=](httplib::Server& s) {
          s.Get("/latest-mac.yml", [=](const httplib::Request&, httplib::Response& res) {
            res.set_content(
                "version: 2.0.0\n"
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
                    "    size: 5\n",
                "text/yaml");
          });
        }) {}
  std::string url() const { return server_.url("/latest-mac.yml"); }

 private:
  LocalServer server_;
};

class ComponentDownloadTest : public ::testing::Test {
 protected:
  struct Outcome {
    LocalComponent record;
    std::vector<ProgressMessage> progress;
  };

  Outcome run(const Component& component, const std::string& feed_url,
              const ComponentDownloadOptions& options = {}) {
    auto [sender, receiver] = make_channel<ProgressMessage>(100);
    auto task = spawn([&, sender = std::move(sender)]() mutable {
      return download_componment(component, dir.path(), feed_url, std::move(sender), options);
    });
    // The loop ends when the sender, moved into the task, is gone; a sender kept here would leave
    // it waiting. join() then comes before the captured references go out of scope.
    std::vector<ProgressMessage> progress;
    while (auto message = receiver.recv()) progress.push_back(*message);
    return {*task.join(), progress};
  }

  Component component(const std::string& url, const std::string& md5) const {
    return {"resources", "1.0.3", url, md5, 4321};
  }

  TempDir dir;
  TempDir scratch;
  LogCapture capture;
};

TEST_F(ComponentDownloadTest, ALocalPathIsCopiedUnderTheRoleWithOneProgressMessage) {
  write_file(scratch / "Comp.ZIP", kContent);
  // The text is no digest at all, and the copy still succeeds: a local path is not verified.
  const auto outcome = run(component((scratch / "Comp.ZIP").string(), "not checked"), "");
  ASSERT_TRUE(outcome.record.path.has_value());
  EXPECT_EQ(*outcome.record.path, (dir / "resources").string());
  EXPECT_EQ(read_file(dir / "resources"), kContent);
  EXPECT_THAT(outcome.progress, ElementsAre(ProgressMessage{"resources", 4321}));
  EXPECT_EQ(outcome.record.md5, "not checked");

  // The first copy still lies in the folder, yet a missing source must leave the path empty.
  const auto missing = run(component((scratch / "missing.zip").string(), ""), "");
  EXPECT_FALSE(missing.record.path.has_value());
  EXPECT_TRUE(missing.progress.empty());
  EXPECT_EQ(count_starting(capture.messages("tavrin"),
                           "copy " + (scratch / "missing.zip").string() + " error: "),
            1u);
}

TEST_F(ComponentDownloadTest, AnEmptyDigestAcceptsTheFirstDownload) {
  FileServer server(kContent);
  const auto outcome = run(component(server.url("/pkg/Res.zip"), ""), "");
  ASSERT_TRUE(outcome.record.path.has_value());
  // The name comes from the address, in lower case, not from the role as for a local copy.
  EXPECT_EQ(*outcome.record.path, (dir / "res.zip").string());
  EXPECT_EQ(read_file(*outcome.record.path), kContent);
  EXPECT_EQ(server.requests().front().target, "/pkg/Res.zip?t=1.0.3");
  // The last count is the 23 bytes received, not the 4321 of the component.
  EXPECT_EQ(outcome.progress.back(), ProgressMessage("resources", kContent.size()));
}

TEST_F(ComponentDownloadTest, UpperCaseHexNeverVerifiesAndTheSecondAndThirdMismatchLookAgain) {
  FileServer server(kContent);
  // The right digest in the wrong case: the comparison is exact, so each of the three tries fails.
  const std::string expected = uppercase(md5_of(kContent, scratch));
  FeedServer feed("resources", expected);
  // Retrieving the feed first makes it available to the lookups during the download.
  ASSERT_TRUE(parse_yml(HttpClient(HttpClientSettings{}), feed.url(), "").has_value());

  const auto outcome = run(component(server.url("/c.zip"), expected), feed.url());
  EXPECT_FALSE(outcome.record.path.has_value());
  EXPECT_EQ(outcome.record.md5, expected);
  const auto lines = capture.messages("tavrin");
  EXPECT_EQ(count_starting(
                lines, "resources md5 not match: " + md5_of(kContent, scratch) + " != " + expected),
            3u);
  // Lookups follow the second and the third mismatch, not the first, which makes two.
  EXPECT_EQ(count_starting(capture.messages("tavrin::parser"),
                           "found alternate component resources, md5 " + expected),
            2u);
  EXPECT_EQ(count_starting(lines, "try download from alternate url"), 0u)
      << "no dl. in the address";
}

TEST_F(ComponentDownloadTest, ANewerDigestFromTheCachedFeedVerifiesTheThirdTryAndIsRecorded) {
  FileServer server(kContent);
  const std::string actual = md5_of(kContent, scratch);
  const std::string stale = md5_of("an older release", scratch);
  FeedServer feed("resources", actual);
  ASSERT_TRUE(parse_yml(HttpClient(HttpClientSettings{}), feed.url(), "").has_value());

  // Tries one and two fail against the stale digest; the lookup after the second brings the actual
  // one, and the third try passes with the same bytes.
  const auto outcome = run(component(server.url("/c.zip"), stale), feed.url());
  ASSERT_TRUE(outcome.record.path.has_value());
  EXPECT_EQ(outcome.record.md5, actual);
  EXPECT_EQ(count_starting(capture.messages("tavrin"), "resources md5 not match: "), 2u);
  EXPECT_TRUE(capture.contains("resources get md5 from alternate url: " + actual));
  EXPECT_EQ(server.ranges().size(), 3u) << "three tries";
}

TEST_F(ComponentDownloadTest, AFailedAlternateLookupEndsTheTries) {
  FileServer server(kContent);
  testing::RefusingPort no_feed;
  const auto outcome =
      run(component(server.url("/c.zip"), md5_of("other", scratch)), no_feed.url("/feed.yml"));
  EXPECT_FALSE(outcome.record.path.has_value());
  EXPECT_TRUE(capture.contains("get md5 from alternate url error"));
  // The first mismatch leads straight to another try; the second needs the feed, whose port
  // refuses, so it stays at two downloads.
  EXPECT_EQ(server.ranges().size(), 2u) << "the third try never starts";
}

TEST_F(ComponentDownloadTest, ADlAddressGetsOneLastTryFromTheFallbackHostWithoutTheQuery) {
  FileServer broken(kContent);
  broken.set_probe_status(503);
  FileServer fallback(kContent);
  const ComponentDownloadOptions options{"127.0.0.1:" + std::to_string(fallback.port())};
  // The "dl." stands in the path, since the host must stay the local server; that is enough to
  // allow the fallback.
  const std::string url = broken.url("/dl.pkg/c.zip");

  const auto outcome = run(component(url, md5_of(kContent, scratch)), "", options);
  ASSERT_TRUE(outcome.record.path.has_value());
  EXPECT_EQ(read_file(*outcome.record.path), kContent);
  // A 503 ends a try at its first request, so three tries make three requests.
  EXPECT_EQ(broken.requests().size(), 3u);
  EXPECT_EQ(count_starting(capture.messages("tavrin"), "Failed to download "), 3u);
  ASSERT_FALSE(fallback.requests().empty());
  // The ?t=1.0.3 of a normal try is absent.
  EXPECT_EQ(fallback.requests().front().target, "/dl.pkg/c.zip");
  EXPECT_TRUE(
      capture.contains("try download from alternate url: " + fallback.url("/dl.pkg/c.zip")));

  // The fallback's file is checked too.
  const auto wrong = run(component(url, md5_of("something else", scratch)), "", options);
  EXPECT_FALSE(wrong.record.path.has_value());

  // Without "dl." there is no last try.
  FileServer other(kContent);
  other.set_probe_status(503);
  // Taken before the run, as the fallback has already served requests above.
  const std::size_t fallback_requests = fallback.requests().size();
  const auto plain = run(component(other.url("/pkg/c.zip"), ""), "", options);
  EXPECT_FALSE(plain.record.path.has_value());
  EXPECT_EQ(fallback.requests().size(), fallback_requests);
}

TEST_F(ComponentDownloadTest, TheInstallerArchiveIsVerifiedBySha512Base64) {
  FileServer server(kContent);
  write_file(scratch / "archive", kContent);
  const std::string sha512 = *calc_sha512(scratch / "archive", DigestText::Base64);
  // 64 digest bytes in Base64 take 22 groups of 4 characters, padding included: 88.
  ASSERT_EQ(sha512.size(), 88u);
  // For the role installer the md5 field carries the SHA-512 text.
  Component installer{"installer", "2.0.0", server.url("/App.zip"), sha512, kContent.size()};
  const auto outcome = run(installer, "");
  ASSERT_TRUE(outcome.record.path.has_value());
  EXPECT_EQ(outcome.record.md5, sha512);
  EXPECT_EQ(server.ranges().size(), 1u);
}

}  // namespace
}  // namespace tavrin
