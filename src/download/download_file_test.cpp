/*
 * Runs download_file against servers inside the test process and checks the ranges it asks for,
 * the bytes left on disk, the progress it reports and the way it fails. The fixture starts the
 * download in a task, drains the progress queue until the sender is gone and then joins the task.
 * FileServer plays a regular server with planned drops, while RawServer sends hand-written
 * replies, so tables can pair an odd answer with the exact Range headers expected in return.
 * Failures mostly reach the caller as a bare "download error", so their causes are looked up in
 * the captured log.
 */
#include "download/download_file.hpp"

#include <fmt/core.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "core/log.hpp"
#include "core/quoted_text.hpp"
#include "core/task.hpp"
#include "download/file_name.hpp"
#include "support/fast_retries.hpp"
#include "support/file_server.hpp"
#include "support/log_capture.hpp"
#include "support/raw_server.hpp"
#include "support/temp_dir.hpp"

namespace tavrin {
namespace {

using ::testing::ElementsAre;
using testing::FileServer;
using testing::LogCapture;
using testing::RawReply;
using testing::RawServer;
using testing::TempDir;
using ::testing::UnorderedElementsAreArray;

// What one download gave back, kept together so that a test can compare the result with the
// progress after the task has ended.
struct Outcome {
  Result<std::string> result;
  // Byte counts in the order received. A successful download of a non-empty file ends on the
  // file's size; the list stays empty if nothing was reported.
  std::vector<std::uint64_t> progress;
};

// GoogleTest builds a new fixture for each test, so a test starts with its own folder. Downloads
// within one test share that folder and the client, so a loop over cases meets the files of
// earlier rows unless it removes them.
class DownloadTest : public ::testing::Test {
 protected:
  // Runs download_file in a task while this thread drains the progress queue.
  Outcome download(const std::string& url, std::optional<std::uint64_t> told_size = std::nullopt) {
    auto [sender, receiver] = make_channel<ProgressMessage>(100);
    // The lambda owns the sender, and "mutable" lets it pass the sender on by move. When the
    // download lets go of it the queue ends, which stops the loop below; a sender kept in this
    // function would leave recv waiting. The other captures are references, valid because the task
    // is joined before this function returns.
    auto task = spawn([&, sender = std::move(sender)]() mutable {
      return download_file("comp", url, dir.path(), client, {}, std::move(sender), told_size);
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
  HttpClient client{testing::fast_retry_settings()};
};

// The error's text, or "success"; readable where a test prints it.
std::string error_text(const Result<std::string>& result) {
  return result ? "success" : result.error().message;
}

// Equal neighbours pass, and so does an empty list, so a caller has to check separately that
// something was reported.
bool non_decreasing(const std::vector<std::uint64_t>& values) {
  return std::ranges::is_sorted(values);
}

TEST_F(DownloadTest, PlansAsSeenByTheServer) {
  struct Case {
    std::uint64_t total;
    std::vector<std::string> ranges;
  };
  // One byte more than 52428800 turns one range into two. The part length is the total divided by
  // the number of parts, rounded up, and the last part takes the rest: 62914561 over three gives
  // 20971521, so parts start at 0, 20971521 and 41943042, and the last has 20971519 bytes. A
  // one-byte file is asked for with an open end, which keeps its request distinct from the probe's
  // "bytes=0-0".
  const std::vector<Case> cases = {
      {1, {"bytes=0-"}},
      {1000, {"bytes=0-999"}},
      {52428800, {"bytes=0-52428799"}},
      {52428801, {"bytes=0-26214400", "bytes=26214401-52428800"}},
      {62914561, {"bytes=0-20971520", "bytes=20971521-41943041", "bytes=41943042-62914560"}},
  };
  for (const auto& c : cases) {
    // From the second row on, the folder already holds the previous row's smaller app-1.0.zip, so
    // the download also has to replace an existing file.
    FileServer server(c.total);
    const auto outcome = download(server.url("/files/App-1.0.ZIP?t=2.0"));
    ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().message;
    EXPECT_EQ(*outcome.result, (dir / "app-1.0.zip").string());
    EXPECT_TRUE(FileServer::holds_generated(*outcome.result, c.total)) << c.total;
    // Parts may reach the server in a different order than planned, so order is not compared.
    // ranges() leaves the probe out, which is why the probe is checked through requests().
    EXPECT_THAT(server.ranges(), UnorderedElementsAreArray(c.ranges));
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().range, "bytes=0-0") << "the size probe comes first, for one byte";
    EXPECT_TRUE(non_decreasing(outcome.progress));
    ASSERT_FALSE(outcome.progress.empty());
    EXPECT_EQ(outcome.progress.back(), c.total);
  }
}

// The first byte of a request's "bytes={first}-..." Range.
std::size_t range_start(const std::string& request) {
  // For "bytes=500-" the text after the equals sign is "500-", and stoull stops at the dash,
  // giving 500. The request must carry a Range, since stoull throws on an empty string; responders
  // call this only after ranged() has said yes.
  const std::string range = RawServer::header(request, "Range");
  return static_cast<std::size_t>(std::stoull(range.substr(range.find('=') + 1)));
}

// A part's request, not the size probe's (which asks for the first byte).
bool ranged(const std::string& request) {
  // A one-byte file does not confuse this test, because its part is requested as "bytes=0-" and
  // not as "bytes=0-0".
  const std::string range = RawServer::header(request, "Range");
  return !range.empty() && range != "bytes=0-0";
}

// Each row scripts a server and lists the complete sequence of requests, so a missing or an extra
// try fails it too. The expected file shows how far a failing download got: a refused probe leaves
// no file, while a refused part leaves the file already created, empty or with the bytes that
// arrived in order.
TEST_F(DownloadTest, MisbehavingServersNeverGiveAFalseSuccess) {
  std::string body(10000, '\0');
  // Steps of 7 through 26 letters give a, h, o, v, c and so on, repeating only after 26 bytes.
  // Bytes written at a wrong offset therefore show up unless the shift is a multiple of 26;
  // resuming at 500 instead of 0, for instance, is a shift of 6 letters in the cycle.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + (i * 7) % 26);
  const std::string no_length = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
  // Sends the bytes in one go; the pause and the second batch that RawReply can hold stay at their
  // defaults.
  const auto reply = [](std::string bytes) { return RawReply{std::move(bytes), {}, {}}; };
  const auto only_a_head = [&](std::string head) {
    // The head is captured by value because the returned responder outlives this call, while reply
    // lives as long as the test body.
    return [&reply, head](const std::string&) { return reply(head); };
  };
  const std::string twelve = body.substr(0, 12);
  // A full answer with a repeated but agreeing Content-Length. Where a row serves it after a
  // faulty probe answer, the download would succeed if that probe were let through, so the row
  // really tests the probe.
  const std::string twelve_bytes_twice =
      "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-11/12\r\nContent-Length: "
      "12\r\nContent-Length: 12\r\n\r\n" +
      twelve;
  // Content-Length counts the single byte sent, while the file's size, 12, stands at the end of
  // Content-Range. From that size follows the part's range "bytes=0-11".
  const std::string one_byte_of_twelve =
      "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-0/12\r\nContent-Length: 1\r\n\r\n" +
      twelve.substr(0, 1);

  struct Case {
    std::string name;
    RawServer::ReplyResponder responder;
    bool ok;
    std::vector<std::string> ranges;  // the Range of every request in order, "" for none
    std::optional<std::string> file;  // the target's content at the end; nullopt: no file
    std::string reason;               // part of a log line of a failure
    // How often the server must see the client leave before the reply is through; zero unless a
    // row says otherwise.
    int hang_ups = 0;
  };
  const std::vector<Case> cases = {
      {"no length: the whole body in one part",
       [&](const std::string&) { return reply(no_length + body); },
       true,
       {"bytes=0-0", "bytes=0-"},
       body,
       ""},
      {"no length: a range beyond 63 bits is refused with 416",
       [&](const std::string& request) {
         if (!ranged(request)) return reply(no_length + body);
         // With the size unknown, the request has to leave its end open. A made-up large end would
         // get the 416 and fail the row.
         if (RawServer::header(request, "Range") != "bytes=0-") {
           return reply("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\n\r\n");
         }
         return reply("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9999/10000\r\n\r\n" +
                      body);
       },
       true,
       {"bytes=0-0", "bytes=0-"},
       body,
       ""},
      {"no length: 500 for the ranged request",
       [&](const std::string& request) {
         // A server error is tried again, three requests for the part in total. The target exists
         // by then, and the four bytes of the error body must not end up in it.
         if (!ranged(request)) return reply(no_length + body);
         return reply("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 4\r\n\r\noops");
       },
       false,
       {"bytes=0-0", "bytes=0-", "bytes=0-", "bytes=0-"},
       "",
       "unexpected status 500"},
      {"no length: 503 with a body for the ranged request",
       [&](const std::string& request) {
         // Without a Retry-After the 503 ends like the 500 above: three tries, then failure, with
         // "busy" kept out of the file.
         if (!ranged(request)) return reply(no_length + body);
         return reply("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 4\r\n\r\nbusy");
       },
       false,
       {"bytes=0-0", "bytes=0-", "bytes=0-", "bytes=0-"},
       "",
       "unexpected status 503"},
      {"no length: a chunked body cut off every time",
       [&](const std::string& request) {
         const std::string head = "Transfer-Encoding: chunked\r\n\r\n";
         if (!ranged(request)) return reply("HTTP/1.1 200 OK\r\n" + head);
         const std::size_t first = range_start(request);
         // The first request may be answered with 200, as it starts at byte 0. Later ones need a
         // 206 naming their offset, since a whole-file answer to a resumed request is refused.
         const std::string status = first == 0
                                        ? "HTTP/1.1 200 OK\r\n"
                                        : fmt::format(
                                              "HTTP/1.1 206 Partial Content\r\nContent-Range: "
                                              "bytes {}-9999/10000\r\n",
                                              first);
         // The chunk header promises everything that is left, 2710 in hex for 10000 bytes, but at
         // most 500 bytes follow. Each try thus gains 500 bytes and the next starts there: 0, 500,
         // 1000. Progress does not buy further tries, so the third cut ends the download with 1500
         // bytes on disk.
         return reply(status + head + fmt::format("{:x}\r\n", body.size() - first) +
                      body.substr(first, 500));
       },
       false,
       {"bytes=0-0", "bytes=0-", "bytes=500-", "bytes=1000-"},
       body.substr(0, 1500),
       "error reading response body"},
      {"two different Content-Length values",
       only_a_head("HTTP/1.1 200 OK\r\nContent-Length: 12\r\nContent-Length: 1000\r\n\r\n" +
                   twelve),
       false,
       {"bytes=0-0"},
       std::nullopt,
       "two different Content-Length values 12 and 1000"},
      // The answer to the probe names its one byte twice over, once wrongly.
      {"two different Content-Length values in a partial answer to the probe",
       [&](const std::string& request) {
         if (ranged(request)) return reply(twelve_bytes_twice);
         return reply(
             "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-0/12\r\nContent-Length: "
             "1\r\nContent-Length: 12\r\n\r\n" +
             twelve.substr(0, 1));
       },
       false,
       {"bytes=0-0"},
       std::nullopt,
       "two different Content-Length values 1 and 12"},
      {"two different Content-Length values in a part's answer",
       [&](const std::string& request) {
         // The probe passes and the contradiction comes with the part. It is final: there is one
         // part request and no second try, and none of the twelve bytes reach the file.
         if (!ranged(request)) return reply(one_byte_of_twelve);
         return reply(
             "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-11/12\r\nContent-Length: "
             "12\r\nContent-Length: 1000\r\n\r\n" +
             twelve);
       },
       false,
       {"bytes=0-0", "bytes=0-11"},
       "",
       "two different Content-Length values 12 and 1000"},
      {"two different Content-Length values in one line of a part's answer",
       [&](const std::string& request) {
         // Two values joined by a comma in one header line are reported as no plain number, unlike
         // two separate lines, which are compared with each other.
         if (!ranged(request)) return reply(one_byte_of_twelve);
         return reply(
             "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-11/12\r\nContent-Length: "
             "12, 1000\r\n\r\n" +
             twelve);
       },
       false,
       {"bytes=0-0", "bytes=0-11"},
       "",
       "Content-Length \"12, 1000\" is no plain number"},
      {"the same Content-Length twice",
       [&](const std::string& request) {
         // Repetition alone is accepted as long as the values agree, both in the probe's answer
         // and in the part's.
         if (ranged(request)) return reply(twelve_bytes_twice);
         return reply("HTTP/1.1 200 OK\r\nContent-Length: 12\r\nContent-Length: 12\r\n\r\n" +
                      twelve);
       },
       true,
       {"bytes=0-0", "bytes=0-11"},
       twelve,
       ""},
      {"a Content-Length with letters after the number",
       only_a_head("HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\n" + twelve),
       false,
       {"bytes=0-0"},
       std::nullopt,
       "Content-Length \"12abc\" is no plain number"},
      // curl refuses such a head itself: a failed probe, tried three times.
      {"a negative Content-Length",
       only_a_head("HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n" + twelve),
       false,
       {"bytes=0-0", "bytes=0-0", "bytes=0-0"},
       std::nullopt,
       ""},
      {"a known size of 0 needs no ranged request",
       only_a_head("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"),
       true,
       {"bytes=0-0"},
       "",
       ""},
      {"a head, then a pause before the body",
       [&](const std::string& request) {
         if (ranged(request)) return reply(twelve_bytes_twice);
         // The size is known from the head, so the client need not sit through the three seconds
         // for a body it does not want. It drops the connection, which the server counts as the
         // one hang-up, and asks for "bytes=0-11" anew.
         return RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n", std::chrono::seconds(3),
                         twelve};
       },
       true,
       {"bytes=0-0", "bytes=0-11"},
       twelve,
       "",
       1},
      {"a known size whose body ends early is resumed",
       [&](const std::string& request) {
         // The head alone settles the size at 100, so the missing body does no harm to the probe.
         if (!ranged(request)) return reply("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n");
         const std::size_t first = range_start(request);
         // Without a Content-Length, the close after 40 bytes looks like an early end, and the
         // part goes on at 40 and then at 80. The last reply again carries 40 bytes although only
         // 20 are wanted; the part must stop at byte 99, leaving exactly 100 in the file.
         return reply(fmt::format("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes "
                                  "{}-99/100\r\n\r\n",
                                  first) +
                      body.substr(first, 40));
       },
       true,
       {"bytes=0-0", "bytes=0-99", "bytes=40-99", "bytes=80-99"},
       body.substr(0, 100),
       ""},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto target = dir / "x.bin";
    // Rows share one folder, and those expecting no file would otherwise find the one left by an
    // earlier row.
    std::filesystem::remove(target);
    RawServer server(c.responder);
    LogCapture capture;
    const auto outcome = download(server.url("/X.bin"));

    if (c.ok) {
      EXPECT_TRUE(outcome.result.has_value()) << outcome.result.error().message;
      EXPECT_EQ(outcome.result.value_or(""), target.string());
      // The row for a file of size 0 may report no progress at all, so an empty list counts as 0
      // instead of reading its last element.
      EXPECT_EQ(outcome.progress.empty() ? 0 : outcome.progress.back(), c.file->size());
    } else {
      // The caller's message is the same for each cause; only the log tells them apart. A row with
      // an empty reason skips the log check.
      EXPECT_EQ(error_text(outcome.result), "download error");
      const auto lines = capture.messages("tavrin::download");
      EXPECT_TRUE(c.reason.empty() || std::ranges::any_of(lines,
                                                          [&](const std::string& line) {
                                                            return line.find(c.reason) !=
                                                                   std::string::npos;
                                                          }))
          << "no log line names: " << c.reason;
    }
    std::vector<std::string> ranges;
    for (const auto& request : server.requests()) {
      ranges.push_back(RawServer::header(request, "Range"));
    }
    EXPECT_EQ(ranges, c.ranges);
    if (c.file) {
      const std::string content = testing::read_file(target);
      // Comparing to a bool keeps a mismatch from printing thousands of bytes; the message names
      // the two lengths instead.
      EXPECT_TRUE(content == *c.file)
          << "the file holds " << content.size() << " bytes, not the expected " << c.file->size();
    } else {
      EXPECT_FALSE(std::filesystem::exists(target));
    }
    EXPECT_EQ(server.hang_ups(), c.hang_ups);
  }
}

// With no length from the server, the size passed in by the caller is the only check on where the
// body should end. A body that runs over fails at once, one that falls short is tried again, and
// without a told size the end of the body is taken as it comes.
TEST_F(DownloadTest, ABodyOfUnknownLengthMustEndAtTheSizeTheCallerWasTold) {
  const std::string body(10000, 'q');
  const auto no_length = [&](const std::string&) {
    return "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body;
  };
  const auto chunked = [&](const std::string&) {
    // A complete chunked body: its length in hex, the bytes, then the zero chunk. Its end is
    // explicit, unlike that of a body ended by the close.
    return fmt::format(
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n{:x}\r\n{}\r\n0\r\n\r\n", body.size(),
        body);
  };
  struct Case {
    std::string name;
    RawServer::Responder responder;
    std::optional<std::uint64_t> told;
    bool ok;
    std::vector<std::string> ranges;  // of every request in order
    std::string reason;               // part of a log line of a failure
  };
  const std::vector<Case> cases = {
      {"ended by the close, longer than told",
       no_length,
       12,
       false,
       {"bytes=0-0", "bytes=0-"},
       "the body runs past the 12 bytes expected"},
      {"chunked, longer than told",
       chunked,
       9999,
       false,
       {"bytes=0-0", "bytes=0-"},
       "the body runs past the 9999 bytes expected"},
      // Asked again for the rest, the server sends the whole body again, which is refused.
      {"ended by the close, shorter than told",
       no_length,
       10001,
       false,
       {"bytes=0-0", "bytes=0-", "bytes=10000-", "bytes=10000-"},
       "the body ended at 10000 of the 10001 bytes expected"},
      {"chunked, as long as told", chunked, 10000, true, {"bytes=0-0", "bytes=0-"}, ""},
      {"ended by the close, nothing told",
       no_length,
       std::nullopt,
       true,
       {"bytes=0-0", "bytes=0-"},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir / "x.bin");
    RawServer server(c.responder);
    LogCapture capture;
    const auto outcome = download(server.url("/X.bin"), c.told);
    EXPECT_EQ(outcome.result.has_value(), c.ok) << error_text(outcome.result);
    std::vector<std::string> ranges;
    for (const auto& request : server.requests()) {
      ranges.push_back(RawServer::header(request, "Range"));
    }
    EXPECT_EQ(ranges, c.ranges);
    const std::string content = testing::read_file(dir / "x.bin");
    // Holds for failing rows as well: told 12, the file may have at most 12 of the 10000 bytes
    // sent. With nothing told, the body's own length is the limit.
    EXPECT_LE(content.size(), c.told.value_or(body.size())) << "bytes past the size were written";
    if (c.ok) {
      EXPECT_EQ(content, body);
    }
    const auto lines = capture.messages("tavrin::download");
    EXPECT_TRUE(c.reason.empty() || std::ranges::any_of(lines,
                                                        [&](const std::string& line) {
                                                          return line.find(c.reason) !=
                                                                 std::string::npos;
                                                        }))
        << "no log line names: " << c.reason;
  }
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
  // Five bytes arrive but the Content-Range gives a total of 1, so only the first is kept and
  // counted. The last request has an open end, as for other one-byte files, so the limit has to
  // come from the known size and not from the range asked for.
  EXPECT_EQ(testing::read_file(*outcome.result), "A");
  EXPECT_EQ(RawServer::header(server.requests().back(), "Range"), "bytes=0-");
  EXPECT_EQ(outcome.progress, std::vector<std::uint64_t>{1});
}

TEST_F(DownloadTest, ABrokenPartResumesFromWhereItStopped) {
  constexpr std::uint64_t kTotal = 52428801;
  constexpr std::uint64_t kDropAfter = 10485760;
  FileServer server(kTotal);
  // Cuts the second part, the one starting at 26214401, after 10485760 bytes. The next byte it
  // needs is 26214401 + 10485760 = 36700161, which is where the resumed range and the logged
  // offset must point. The end of the range stays the same and the first part is not asked for
  // again.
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
  // Bytes received before the cut count once: the total neither starts over nor overshoots.
  EXPECT_EQ(outcome.progress.back(), kTotal);
}

TEST_F(DownloadTest, APartThatFailsThreeTimesFailsTheDownload) {
  constexpr std::uint64_t kTotal = 52428801;
  FileServer server(kTotal);
  // Dropped three times before a single byte, so the offset in the log stays at 26214401
  // throughout.
  server.drop(26214401, 0, 3);
  LogCapture capture;
  const auto outcome = download(server.url("/big.bin"));
  ASSERT_FALSE(outcome.result.has_value());
  EXPECT_EQ(outcome.result.error().message, "download error");
  // Three requests in all, the first included. The log numbers the failures, so "retries 3" is the
  // line of the last failed try and no fourth request follows it.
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

TEST_F(DownloadTest, AServerIgnoringRangeGetsTheFileInOneStream) {
  // The second size would be split in two by a server that honours ranges, so it shows that the
  // answer to the probe, not just the size, decides on a single stream.
  for (const std::uint64_t total : {std::uint64_t{5000}, std::uint64_t{52428801}}) {
    FileServer server(total);
    server.set_ignore_range(true);
    const auto outcome = download(server.url("/f.bin"));
    ASSERT_TRUE(outcome.result.has_value()) << outcome.result.error().message;
    EXPECT_TRUE(FileServer::holds_generated(*outcome.result, total));
    // The probe's answer named the whole length: one request for everything, no parts.
    EXPECT_EQ(server.ranges(), std::vector<std::string>{fmt::format("bytes=0-{}", total - 1)});
    EXPECT_FALSE(std::filesystem::exists(dir / "f.bin.resume"));
  }
}

TEST_F(DownloadTest, AWholeFileAnswerToAResumedRequestIsRefused) {
  constexpr std::uint64_t kTotal = 300000;
  FileServer server(kTotal);
  server.set_ignore_range(true);
  // The first stream breaks after 100000 bytes. The server then answers the request for the rest
  // from byte 0, and writing that at offset 100000 would spoil the file, so both further tries are
  // refused and the 100000 good bytes stay as they are.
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
  // A 404 is an answer and is taken as final, whereas a connection that cannot be made is tried
  // three times.
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(dir / "missing.zip"));
}

TEST_F(DownloadTest, AnUnreachableServerIsProbedThreeTimes) {
  testing::RefusingPort port;
  LogCapture capture;
  auto& log = logger(LogTarget::Download);
  const auto level = log.level();
  // Lets debug lines through so that the full list below can be compared. The logger is held by
  // reference and outlives the test, so its level is put back before the first ASSERT, which could
  // leave the test early.
  log.set_level(spdlog::level::debug);
  const auto outcome = download(port.url("/x.zip"));
  log.set_level(level);
  ASSERT_FALSE(outcome.result.has_value());
  EXPECT_EQ(outcome.result.error().message, "download error");
  const std::string url = port.url("/x.zip");
  // Compares the whole list, so an additional line or a different order fails as well.
  EXPECT_EQ(
      capture.messages("tavrin::download"),
      (std::vector<std::string>{"start download comp to " + quote_text((dir / "x.zip").string()),
                                "get total size error " + url + ", retries: 1",
                                "get total size error " + url + ", retries: 2",
                                "get total size error " + url + ", retries: 3"}));
}

TEST_F(DownloadTest, AddressesWithoutAFileNameAreRefusedBeforeAnyRequest) {
  FileServer server(10);
  // The first address is valid but ends in a slash, which gives an empty name; the other two do
  // not parse as addresses. Both kinds must stop before a request is sent or a file is created.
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
  // Waiting for one message makes sure the transfer is under way when the queue is closed. The
  // close has to come before the join, because nobody reads the queue from then on.
  ASSERT_TRUE(receiver.recv().has_value());
  receiver.close();
  auto joined = task.join();
  ASSERT_TRUE(joined.has_value());
  ASSERT_FALSE(joined->has_value());
  // The one failure here with its own message, which lets a caller tell its own closing of the
  // queue from a failed download.
  EXPECT_EQ(joined->error().message, "channel closed");
}

// Query and fragment are dropped, and escapes such as %20 stay undecoded. A path ending in a slash
// yields an empty name as a value, while text that is no full address yields an error.
TEST(FileName, LastPathSegmentInLowerCase) {
  EXPECT_EQ(get_file_name("https://h/a/App-1.0.ZIP?t=2.0#x"), "app-1.0.zip");
  EXPECT_EQ(get_file_name("https://h/a/Big%20File.zip"), "big%20file.zip");
  EXPECT_EQ(get_file_name("https://h/a/"), "");
  EXPECT_FALSE(get_file_name("a/b.zip").has_value());
}

}  // namespace
}  // namespace tavrin
