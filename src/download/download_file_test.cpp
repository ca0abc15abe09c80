#include "download/download_file.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "core/log.hpp"
#include "core/quoted_text.hpp"
#include "core/task.hpp"
#include "download/file_name.hpp"
#include "support/file_server.hpp"
#include "support/log_capture.hpp"
#include "support/raw_server.hpp"
#include "support/temp_dir.hpp"

namespace tavrin {
namespace {

using ::testing::ElementsAre;
using testing::FileServer;
using testing::LogCapture;
using testing::RawServer;
using testing::TempDir;
using ::testing::UnorderedElementsAreArray;

struct Outcome {
  Result<std::string> result;
  std::vector<std::uint64_t> progress;
};

class DownloadTest : public ::testing::Test {
 protected:
  // Runs download_file in a task while this thread drains the progress queue.
  Outcome download(const std::string& url) {
    auto [sender, receiver] = make_channel<ProgressMessage>(100);
    auto task = spawn([&, sender = std::move(sender)]() mutable {
      return download_file("comp", url, dir.path(), client, {}, std::move(sender));
    });
    std::vector<std::uint64_t> progress;
    while (auto message = receiver.recv()) {
      EXPECT_EQ(message->first, "comp");
      progress.push_back(message->second);
    }
    auto joined = task.join();
    EXPECT_TRUE(joined.has_value());
    return {*joined, progress};
  }

  TempDir dir;
  HttpClient client{HttpClientSettings{}};
};

bool non_decreasing(const std::vector<std::uint64_t>& values) {
  return std::ranges::is_sorted(values);
}

TEST_F(DownloadTest, PlansAsSeenByTheServer) {
  struct Case {
    std::uint64_t total;
    std::vector<std::string> ranges;
  };
  const std::vector<Case> cases = {
      {1, {"bytes=0-"}},
      {1000, {"bytes=0-999"}},
      {52428800, {"bytes=0-52428799"}},
      {52428801, {"bytes=0-26214400", "bytes=26214401-52428800"}},
      {62914561, {"bytes=0-20971520", "bytes=20971521-41943041", "bytes=41943042-62914560"}},
  };
  for (const auto& c : cases) {
    FileServer server(c.total);
    const auto outcome = download(server.url("/files/App-1.0.ZIP?t=2.0"));
    ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().message;
    EXPECT_EQ(*outcome.result, (dir / "app-1.0.zip").string());
    EXPECT_TRUE(FileServer::holds_generated(*outcome.result, c.total)) << c.total;
    EXPECT_THAT(server.ranges(), UnorderedElementsAreArray(c.ranges));
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().range, "") << "the size probe comes first, without Range";
    EXPECT_TRUE(non_decreasing(outcome.progress));
    ASSERT_FALSE(outcome.progress.empty());
    EXPECT_EQ(outcome.progress.back(), c.total);
  }
}

TEST_F(DownloadTest, WithoutContentLengthOnePartTakesTheWholeBody) {
  const std::string body(70000, 'q');
  RawServer server([&](const std::string&) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: "
           "close\r\n\r\n" +
           body;
  });
  const auto outcome = download(server.url("/x.bin"));
  ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().message;
  EXPECT_EQ(testing::read_file(*outcome.result), body);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(RawServer::header(requests[0], "Range"), "");
  EXPECT_EQ(RawServer::header(requests[1], "Range"), "bytes=0-18446744073709551615");
  EXPECT_EQ(outcome.progress.back(), body.size());
}

TEST_F(DownloadTest, APartNeverWritesPastItsLastByte) {
  // The size probe says 1 byte; the ranged answer starts right but runs on.
  RawServer server([](const std::string& head) -> std::string {
    if (RawServer::header(head, "Range").empty()) {
      return "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nConnection: close\r\n\r\nA";
    }
    return "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-0/1\r\n"
           "Connection: close\r\n\r\nABCDE";
  });
  const auto outcome = download(server.url("/one.bin"));
  ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().message;
  EXPECT_EQ(testing::read_file(*outcome.result), "A");
  EXPECT_EQ(RawServer::header(server.requests().back(), "Range"), "bytes=0-");
  EXPECT_EQ(outcome.progress, std::vector<std::uint64_t>{1});
}

TEST_F(DownloadTest, ABrokenPartResumesFromWhereItStopped) {
  constexpr std::uint64_t kTotal = 52428801;
  constexpr std::uint64_t kDropAfter = 10485760;
  FileServer server(kTotal);
  server.drop(26214401, kDropAfter);
  LogCapture capture;
  const auto outcome = download(server.url("/big.bin"));
  ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().message;
  EXPECT_TRUE(FileServer::holds_generated(*outcome.result, kTotal));
  EXPECT_THAT(server.ranges(),
              UnorderedElementsAreArray(std::vector<std::string>{
                  "bytes=0-26214400", "bytes=26214401-52428800", "bytes=36700161-52428800"}));
  const auto lines = capture.messages("tavrin::download");
  const auto retries = std::ranges::count_if(
      lines, [](const std::string& line) { return line.starts_with("part retries "); });
  EXPECT_EQ(retries, 1);
  EXPECT_TRUE(std::ranges::any_of(lines, [](const std::string& line) {
    return line.starts_with("part retries 1, offset 36700161, download error: ");
  }));
  EXPECT_EQ(outcome.progress.back(), kTotal);
}

TEST_F(DownloadTest, APartThatFailsThreeTimesFailsTheDownload) {
  constexpr std::uint64_t kTotal = 52428801;
  FileServer server(kTotal);
  server.drop(26214401, 0, 3);
  LogCapture capture;
  const auto outcome = download(server.url("/big.bin"));
  ASSERT_FALSE(outcome.result.has_value());
  EXPECT_EQ(outcome.result.error().message, "download error");
  EXPECT_EQ(std::ranges::count(server.ranges(), "bytes=26214401-52428800"), 3);
  const auto lines = capture.messages("tavrin::download");
  for (const std::string prefix : {"part retries 1, offset 26214401, download error: ",
                                   "part retries 2, offset 26214401, download error: ",
                                   "part retries 3, offset 26214401, download error: "}) {
    EXPECT_EQ(std::ranges::count_if(
                  lines, [&](const std::string& line) { return line.starts_with(prefix); }),
              1)
        << prefix;
  }
}

TEST_F(DownloadTest, AServerIgnoringRangeServesOnePartButNeverCorruptsSeveral) {
  FileServer small(5000);
  small.set_ignore_range(true);
  const auto single = download(small.url("/small.bin"));
  ASSERT_TRUE(single.result.has_value()) << single.result.error().message;
  EXPECT_TRUE(FileServer::holds_generated(*single.result, 5000));

  FileServer big(52428801);
  big.set_ignore_range(true);
  const auto multi = download(big.url("/big.bin"));
  ASSERT_FALSE(multi.result.has_value());
  EXPECT_EQ(multi.result.error().message, "download error");
  EXPECT_EQ(std::filesystem::file_size(dir / "big.bin"), 0u) << "no whole-file answer was written";
  EXPECT_TRUE(multi.progress.empty());
}

TEST_F(DownloadTest, AWholeFileAnswerToAResumedRequestIsRefused) {
  constexpr std::uint64_t kTotal = 300000;
  FileServer server(kTotal);
  server.set_ignore_range(true);
  server.drop(0, 100000);
  const auto outcome = download(server.url("/f.bin"));
  ASSERT_FALSE(outcome.result.has_value());
  EXPECT_EQ(outcome.result.error().message, "download error");
  EXPECT_TRUE(FileServer::holds_generated(dir / "f.bin", 100000))
      << "only the bytes that belong at their offsets were written";
  EXPECT_EQ(server.ranges(), (std::vector<std::string>{"bytes=0-299999", "bytes=100000-299999",
                                                       "bytes=100000-299999"}));
}

TEST_F(DownloadTest, AnErrorStatusOfTheProbeFailsAfterOneRequest) {
  FileServer server(1000);
  server.set_probe_status(404);
  const auto outcome = download(server.url("/missing.zip"));
  ASSERT_FALSE(outcome.result.has_value());
  EXPECT_EQ(outcome.result.error().message, "download error");
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(dir / "missing.zip"));
}

TEST_F(DownloadTest, AnUnreachableServerIsProbedThreeTimes) {
  testing::RefusingPort port;
  LogCapture capture;
  auto& log = logger(LogTarget::Download);
  const auto level = log.level();
  log.set_level(spdlog::level::debug);
  const auto outcome = download(port.url("/x.zip"));
  log.set_level(level);
  ASSERT_FALSE(outcome.result.has_value());
  EXPECT_EQ(outcome.result.error().message, "download error");
  const std::string url = port.url("/x.zip");
  EXPECT_EQ(
      capture.messages("tavrin::download"),
      (std::vector<std::string>{"start download comp to " + quote_text((dir / "x.zip").string()),
                                "get total size error " + url + ", retries: 1",
                                "get total size error " + url + ", retries: 2",
                                "get total size error " + url + ", retries: 3"}));
}

TEST_F(DownloadTest, AddressesWithoutAFileNameAreRefusedBeforeAnyRequest) {
  FileServer server(10);
  for (const std::string& url : {server.url("/dir/"), std::string("not a url"), std::string("")}) {
    const auto outcome = download(url);
    ASSERT_FALSE(outcome.result.has_value()) << url;
    EXPECT_EQ(outcome.result.error().message, "download error");
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(DownloadTest, AClosedProgressQueueEndsTheDownloadWithChannelClosed) {
  FileServer server(52428801);
  auto [sender, receiver] = make_channel<ProgressMessage>(1);
  auto task = spawn([&, sender = std::move(sender)]() mutable {
    return download_file("comp", server.url("/big.bin"), dir.path(), client, {}, std::move(sender));
  });
  ASSERT_TRUE(receiver.recv().has_value());
  receiver.close();
  auto joined = task.join();
  ASSERT_TRUE(joined.has_value());
  ASSERT_FALSE(joined->has_value());
  EXPECT_EQ(joined->error().message, "channel closed");
}

TEST(FileName, LastPathSegmentInLowerCase) {
  EXPECT_EQ(get_file_name("https://h/a/App-1.0.ZIP?t=2.0#x"), "app-1.0.zip");
  EXPECT_EQ(get_file_name("https://h/a/Big%20File.zip"), "big%20file.zip");
  EXPECT_EQ(get_file_name("https://h/a/"), "");
  EXPECT_FALSE(get_file_name("a/b.zip").has_value());
}

}  // namespace
}  // namespace tavrin
