#include "report/config_task.hpp"

#include <fmt/core.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

#include "support/local_server.hpp"
#include "support/log_capture.hpp"
#include "support/raw_server.hpp"

namespace tavrin {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::LocalServer;
using testing::LogCapture;

constexpr std::string_view kPath = "/bugreport/BugReport.php";

// Answers the configuration request with one status and body, and keeps the requests.
struct ConfigService {
  ConfigService(int status, std::string body)
      : server([this, status, body](httplib::Server& s) {
          s.Get(std::string(kPath), [=, this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            requests.push_back(req);
            res.status = status;
            res.set_content(body, "application/json");
          });
        }) {}

  std::mutex mutex;
  std::vector<httplib::Request> requests;
  LocalServer server;
};

std::string locked_url(ReportUrlHolder& holder) {
  std::lock_guard lock(holder.mutex);
  return holder.url;
}

TEST(GetBugReportConfig, SendsTheThreeParametersFormEncoded) {
  ConfigService service(200, R"({"version":2,"server_url":"https://r.example/up"})");
  const auto url = get_bug_report_config("com.acme tool&x", "1.2.3+4", service.server.url(kPath));
  ASSERT_TRUE(url.has_value()) << url.error().message;
  EXPECT_EQ(*url, "https://r.example/up");

  std::lock_guard lock(service.mutex);
  ASSERT_EQ(service.requests.size(), 1u);
  const auto& request = service.requests[0];
  EXPECT_EQ(request.get_param_value("appIdentifier"), "com.acme tool&x.installer");
  EXPECT_EQ(request.get_param_value("versionNubmer"), "1.2.3+4");
  EXPECT_EQ(request.get_param_value("reqType"), "getconfig");
  EXPECT_EQ(request.params.size(), 3u);
  // Form encoding: space as "+", everything else outside "*-._" and alphanumerics as %XX.
  EXPECT_THAT(request.target, ::testing::HasSubstr("appIdentifier=com.acme+tool%26x.installer"));
  EXPECT_THAT(request.target, ::testing::HasSubstr("versionNubmer=1.2.3%2B4"));
}

TEST(GetBugReportConfig, TheRequestNamesNoAgent) {
  ConfigService service(200, R"({"version":2,"server_url":"https://r.example/up"})");
  ASSERT_TRUE(get_bug_report_config("com.acme.tool", "1.2.3", service.server.url(kPath)));
  std::lock_guard lock(service.mutex);
  ASSERT_EQ(service.requests.size(), 1u);
  EXPECT_FALSE(service.requests[0].has_header("User-Agent"));
}

struct ReplyCase {
  const char* label;
  int status;
  const char* body;
  const char* stored;  // the URL the holder ends with
  bool refused_line;   // "Failed to get bug report config"
};

// Test listings name the row rather than dumping its bytes.
void PrintTo(const ReplyCase& row, std::ostream* out) { *out << row.label; }

class ConfigTaskReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ConfigTaskReply, StoresOnlyAnAcceptableUrl) {
  const auto& reply = GetParam();
  ConfigService service(reply.status, reply.body);
  auto holder = std::make_shared<ReportUrlHolder>();
  LogCapture log;
  ASSERT_TRUE(
      start_bug_report_config_task("com.acme.tool", "1.2.3", holder, service.server.url(kPath))
          .join()
          .has_value());

  EXPECT_EQ(locked_url(*holder), reply.stored);
  std::vector<std::string> report_lines = {
      "start get bug report config, com.acme.tool.installer, 1.2.3"};
  if (reply.refused_line) report_lines.push_back("Failed to get bug report config");
  EXPECT_EQ(log.messages("tavrin::report"), report_lines);
  if (*reply.stored == '\0') {
    EXPECT_THAT(log.messages("tavrin"), IsEmpty());
  } else {
    EXPECT_THAT(log.messages("tavrin"), ElementsAre(std::string("get report url: ") + reply.stored,
                                                    "success get bug report config"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ConfigTaskReply,
    ::testing::Values(ReplyCase{"Accepted", 200,
                                R"({"version":2,"server_url":"https://r.example/up"})",
                                "https://r.example/up", false},
                      ReplyCase{"ExtraKey", 200,
                                R"({"version":2,"server_url":"https://r.example/u","k":1})",
                                "https://r.example/u", false},
                      ReplyCase{"Version1", 200,
                                R"({"version":1,"server_url":"https://r.example/up"})", "", true},
                      ReplyCase{"EmptyUrl", 200, R"({"version":2,"server_url":""})", "", true},
                      ReplyCase{"ServerError", 500,
                                R"({"version":2,"server_url":"https://r.example/up"})", "", true},
                      // An undecodable body ends the task without a line of its own.
                      ReplyCase{"NotJson", 200, "<html>maintenance</html>", "", false}),
    [](const auto& info) { return std::string(info.param.label); });

// An acceptable configuration followed by blanks up to its size. Read whole it decodes, and so does
// any cut of it, so only a refusal of its length keeps it from being stored.
std::string padded_config_bytes(std::size_t offset, std::size_t length) {
  constexpr std::string_view kAcceptable = R"({"version":2,"server_url":"https://r.example/up"})";
  std::string bytes;
  if (offset < kAcceptable.size()) bytes = kAcceptable.substr(offset, length);
  bytes.resize(length, ' ');
  return bytes;
}

enum class Framing { ContentLength, Chunked };

struct SizeCase {
  const char* label;
  Framing framing;
  std::size_t size;  // of the whole reply; the largest size_t for one without end
  bool accepted;
};

void PrintTo(const SizeCase& row, std::ostream* out) { *out << row.label; }

class ConfigReplySize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ConfigReplySize, OnlyAReplyWithinTheCapIsRead) {
  const auto& row = GetParam();
  constexpr std::size_t kGiveUp = 64 << 20;  // only reached when the client never stops reading
  constexpr std::size_t kPiece = 16 << 10;
  std::atomic<std::size_t> sent = 0;
  // Gives the next piece from `offset`; false once the client has hung up or never stops.
  const auto send_piece = [&](std::size_t offset, httplib::DataSink& sink) {
    const std::size_t length = std::min(kPiece, row.size - offset);
    const std::string piece = padded_config_bytes(offset, length);
    if (sent >= kGiveUp || !sink.write(piece.data(), piece.size())) return false;
    sent += piece.size();
    return true;
  };
  auto holder = std::make_shared<ReportUrlHolder>();
  LogCapture log;
  {
    LocalServer server([&](httplib::Server& s) {
      s.Get(std::string(kPath), [&](const httplib::Request&, httplib::Response& res) {
        if (row.framing == Framing::ContentLength) {
          res.set_content_provider(row.size, "application/json",
                                   [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     return send_piece(offset, sink);
                                   });
        } else {
          res.set_chunked_content_provider("application/json",
                                           [&](std::size_t offset, httplib::DataSink& sink) {
                                             if (offset == row.size) {
                                               sink.done();
                                               return true;
                                             }
                                             return send_piece(offset, sink);
                                           });
        }
      });
    });
    ASSERT_TRUE(start_bug_report_config_task("com.acme.tool", "1.2.3", holder, server.url(kPath))
                    .join()
                    .has_value());
  }  // the server has stopped sending

  // A refused reply is a failed configuration like a body that breaks off: nothing stored and no
  // line besides the first.
  EXPECT_EQ(locked_url(*holder), row.accepted ? "https://r.example/up" : "");
  EXPECT_THAT(log.messages("tavrin::report"),
              ElementsAre("start get bug report config, com.acme.tool.installer, 1.2.3"));
  EXPECT_EQ(log.messages("tavrin").size(), row.accepted ? 2u : 0u);
  if (!row.accepted) {
    // What the connection's buffers took in before it closed, far from the give-up point.
    EXPECT_LT(sent, kGiveUp / 2);
  }
}

constexpr std::size_t kEndless = std::numeric_limits<std::size_t>::max();

INSTANTIATE_TEST_SUITE_P(
    Sizes, ConfigReplySize,
    ::testing::Values(
        SizeCase{"LengthAtTheCap", Framing::ContentLength, kBugReportConfigReplyLimit, true},
        SizeCase{"ChunksAtTheCap", Framing::Chunked, kBugReportConfigReplyLimit, true},
        SizeCase{"LengthOneByteOver", Framing::ContentLength, kBugReportConfigReplyLimit + 1,
                 false},
        SizeCase{"ChunksOneByteOver", Framing::Chunked, kBugReportConfigReplyLimit + 1, false},
        SizeCase{"LengthOfATebibyte", Framing::ContentLength, std::size_t{1} << 40, false},
        SizeCase{"EndlessChunks", Framing::Chunked, kEndless, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(GetBugReportConfig, ALengthOverTheCapEndsTheRequestBeforeTheBodyIsWaitedFor) {
  const std::string over = padded_config_bytes(0, kBugReportConfigReplyLimit + 1);
  // The body follows only after a pause far shorter than the request's time-out, and only if the
  // client is still there.
  testing::RawServer server([&](const std::string&) {
    return testing::RawReply{
        .bytes = fmt::format("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                             "Content-Length: {}\r\n\r\n",
                             over.size()),
        .pause = std::chrono::seconds(10),
        .after_pause = over,
    };
  });
  LogCapture log;
  const auto url = get_bug_report_config(
      "com.acme.tool", "1.2.3", server.url(kPath),
      ReportTimeouts{.connect = std::chrono::seconds(10), .whole = std::chrono::seconds(60)});
  EXPECT_FALSE(url.has_value());
  // The server notices the hang-up on its own thread.
  for (int i = 0; i < 1000 && server.hang_ups() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(server.hang_ups(), 1);
  EXPECT_THAT(log.messages("tavrin::report"),
              ElementsAre("start get bug report config, com.acme.tool.installer, 1.2.3"));
}

TEST(ConfigTask, WaitsForTheHolderLockToStore) {
  ConfigService service(200, R"({"version":2,"server_url":"https://r.example/up"})");
  auto holder = std::make_shared<ReportUrlHolder>();
  LogCapture log;
  std::unique_lock held(holder->mutex);
  auto task =
      start_bug_report_config_task("com.acme.tool", "1.2.3", holder, service.server.url(kPath));
  // The line before the store shows the task has reached the lock.
  for (int i = 0; i < 1000 && log.messages("tavrin").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_THAT(log.messages("tavrin"), ElementsAre("get report url: https://r.example/up"));
  EXPECT_EQ(holder->url, "");
  held.unlock();
  ASSERT_TRUE(task.join().has_value());
  EXPECT_EQ(locked_url(*holder), "https://r.example/up");
  EXPECT_THAT(log.messages("tavrin"),
              ElementsAre("get report url: https://r.example/up", "success get bug report config"));
}

TEST(ConfigTask, ASilentServiceEndsWithinTheTimeOutAndStoresNothing) {
  int fd = -1;
  // Listening but never accepting: the request goes out and no answer ever comes.
  const int port = testing::bind_loopback(fd, true);
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } close_fd{fd};
  auto holder = std::make_shared<ReportUrlHolder>();
  const ReportTimeouts short_wait{std::chrono::milliseconds(500), std::chrono::milliseconds(500)};
  ASSERT_TRUE(start_bug_report_config_task("com.acme.tool", "1.2.3", holder,
                                           testing::loopback_url(port, kPath), short_wait)
                  .join()
                  .has_value());
  EXPECT_EQ(locked_url(*holder), "");
}

}  // namespace
}  // namespace tavrin
