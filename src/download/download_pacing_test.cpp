// How downloads travel: the size probe asks for one byte over a connection the parts go on to
// use, and repeated tries wait, for as long as a busy server asks.
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "core/connection_pool.hpp"
#include "core/task.hpp"
#include "download/download_file.hpp"
#include "support/http_date.hpp"
#include "support/release_site.hpp"
#include "support/temp_dir.hpp"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using testing::http_date;
using testing::ReleaseSite;
using testing::TempDir;

constexpr auto kSlack = 700ms;  // scheduling on a busy machine
const std::string kContent = std::string(1 << 20, 'x') + "end";

Result<std::string> download(const ReleaseSite& site, const TempDir& dir,
                             const RetryPolicy& policy) {
  HttpClientSettings settings;
  settings.connections = std::make_shared<ConnectionPool>();
  settings.retry = policy;
  auto [sender, receiver] = make_channel<ProgressMessage>(100);
  auto task = spawn([&, sender = std::move(sender)]() mutable {
    return download_file("f", site.url("/f.bin"), dir.path(), HttpClient(settings), {},
                         std::move(sender));
  });
  while (receiver.recv()) {
  }
  return *task.join();
}

// The time between the arrivals of requests `first` and `first + 1`.
milliseconds gap(const ReleaseSite& site, std::size_t first) {
  const auto arrivals = site.arrivals();
  if (arrivals.size() <= first + 1) return milliseconds(-1);
  return std::chrono::duration_cast<milliseconds>(arrivals[first + 1].at - arrivals[first].at);
}

TEST(DownloadPacing, TheProbeReadsOneByteAndItsConnectionCarriesThePart) {
  ReleaseSite site;
  site.put("/f.bin", kContent);
  TempDir dir;
  const auto result = download(site, dir, {});
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(testing::read_file(*result), kContent);
  const auto arrivals = site.arrivals();
  ASSERT_EQ(arrivals.size(), 2u);
  EXPECT_EQ(arrivals[0].range, "bytes=0-0");
  EXPECT_EQ(arrivals[1].range, fmt::format("bytes=0-{}", kContent.size() - 1));
  EXPECT_EQ(site.body_bytes_sent(), kContent.size() + 1) << "the probe's body is its one byte";
  EXPECT_EQ(site.connections(), 1u);
}

TEST(DownloadPacing, ABusyAnswerIsTriedAgainWhenItsRetryAfterSays) {
  const RetryPolicy policy{.base = 10ms, .cap = 40ms, .retry_after_cap = 1500ms};
  struct Row {
    std::string name;
    std::function<std::string()> retry_after;  // made when the row runs
    bool part;                                 // the part's request is answered busy, not the probe
    milliseconds at_least;
    milliseconds at_most;
  };
  const auto text = [](std::string value) { return [value] { return value; }; };
  const auto in_two_seconds = [] { return http_date(std::chrono::system_clock::now() + 2s); };
  for (const Row& row : {
           // Up to half the wait again is jitter.
           Row{"seconds, probe", text("1"), false, 1000ms, 1500ms + kSlack},
           Row{"seconds, part", text("1"), true, 1000ms, 1500ms + kSlack},
           // A date is to the second: two seconds ahead is more than one from now.
           Row{"date, probe", in_two_seconds, false, 1000ms, 3000ms + kSlack},
           Row{"beyond the cap", text("30"), false, 1500ms, 2250ms + kSlack},
       }) {
    SCOPED_TRACE(row.name);
    ReleaseSite site;
    site.put("/f.bin", kContent);
    std::atomic<bool> armed = false;
    if (row.part) {
      // Armed once the probe is in: the next request, the part's, is the busy one.
      site.before("/f.bin", [&site, &row, &armed] {
        if (!armed.exchange(true)) site.busy("/f.bin", 1, row.retry_after());
      });
    } else {
      site.busy("/f.bin", 1, row.retry_after());
    }
    TempDir dir;
    const auto result = download(site, dir, policy);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    const std::size_t busy = row.part ? 1 : 0;
    ASSERT_EQ(site.arrivals().size(), 3u);
    EXPECT_GE(gap(site, busy), row.at_least);
    EXPECT_LE(gap(site, busy), row.at_most);
  }
}

TEST(DownloadPacing, PausesWithoutRetryAfterKeepToTheBackoffAndTheCountsStay) {
  // Once the run's patience with busy servers is spent, a busy answer is a failed try.
  const RetryPolicy policy{.base = 100ms, .cap = 150ms, .retry_after_cap = 1s, .patience = 0ms};
  // Busy for every probe: three probes, two pauses of the backoff between them.
  ReleaseSite site;
  site.put("/f.bin", kContent);
  site.busy("/f.bin", 1000);
  TempDir dir;
  const auto result = download(site, dir, policy);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(site.arrivals().size(), 3u);
  EXPECT_LE(gap(site, 0), 100ms + kSlack);
  EXPECT_LE(gap(site, 1), 150ms + kSlack);

  // Busy for every part request: one probe, then the part's three tries.
  ReleaseSite parts;
  parts.put("/f.bin", kContent);
  parts.before("/f.bin", [&parts] { parts.busy("/f.bin", 1000); });
  TempDir other;
  ASSERT_FALSE(download(parts, other, policy).has_value());
  const auto arrivals = parts.arrivals();
  ASSERT_EQ(arrivals.size(), 4u);
  EXPECT_EQ(arrivals[0].range, "bytes=0-0");
  for (std::size_t i = 1; i < 4; ++i) EXPECT_NE(arrivals[i].range, "bytes=0-0");
}

}  // namespace
}  // namespace tavrin
