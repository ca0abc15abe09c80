/*
 * Runs the real upload against local servers and checks what arrives on the wire and what is
 * logged. The fixture points HOME at a temporary folder, so a test decides whether a log exists by
 * calling write_log or leaving it out. UploadCaptureServer answers with a chosen status and keeps
 * the requests, split_form takes their bodies apart, and LogCapture gives the messages. One test
 * uses a bare listening socket instead, to reach the path where no response comes.
 */
#include "report/report_upload.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "core/build_settings.hpp"
#include "support/gzip_reader.hpp"
#include "support/local_server.hpp"
#include "support/log_capture.hpp"
#include "support/raw_server.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/upload_capture_server.hpp"

namespace tavrin {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::LogCapture;
using testing::ScopedEnv;
using testing::TempDir;
using testing::UploadCaptureServer;

constexpr std::string_view kAppId = "com.acme.tool";
constexpr std::string_view kName = "Acme Tool";

// One part of a captured form. The header lines are held without their line ends, and the content
// excludes the line break that belongs to the next delimiter.
struct SeenPart {
  std::vector<std::string> headers;
  std::string content;
};

// Splits a multipart/form-data body by the boundary of its Content-Type, keeping each part's
// header lines and content as sent.
std::vector<SeenPart> split_form(const std::string& content_type, const std::string& body) {
  // The 9 added below is the length of "boundary=". The boundary is taken up to the end of the
  // header, so it must be the last parameter and unquoted.
  const auto marker = content_type.find("boundary=");
  EXPECT_NE(marker, std::string::npos) << content_type;
  if (marker == std::string::npos) return {};
  const std::string delimiter = "--" + content_type.substr(marker + 9);
  std::vector<SeenPart> parts;
  EXPECT_EQ(body.find(delimiter), 0u);
  std::size_t at = delimiter.size();
  // A delimiter is followed by "--" after the last part and by a line break before another one. At
  // the top of each round, at points just behind a delimiter.
  while (body.compare(at, 2, "--") != 0) {
    EXPECT_EQ(body.compare(at, 2, "\r\n"), 0);
    at += 2;
    // The line break in front of a delimiter is part of the separator, so it is searched for
    // together with it. A log ending in "\n" thus keeps that byte in its content.
    const auto end = body.find("\r\n" + delimiter, at);
    const auto head_end = body.find("\r\n\r\n", at);
    if (end == std::string::npos || head_end == std::string::npos || head_end > end) {
      ADD_FAILURE() << "malformed part at " << at;
      return parts;
    }
    SeenPart part;
    // The blank line's first "\r\n" also ends the last header, so line_end equals head_end there
    // and the next step moves past head_end and stops the loop.
    for (std::size_t line = at; line < head_end;) {
      const auto line_end = body.find("\r\n", line);
      part.headers.push_back(body.substr(line, line_end - line));
      line = line_end + 2;
    }
    // Skips the four bytes of "\r\n\r\n". With head_end at 50 and end at 60, the content is the 6
    // bytes from 54.
    part.content = body.substr(head_end + 4, end - head_end - 4);
    parts.push_back(std::move(part));
    at = end + 2 + delimiter.size();
  }
  return parts;
}

class ReportErrorToServer : public ::testing::Test {
 protected:
  // Spelled out by hand rather than taken from InstallPaths, so a change of the log's location
  // shows up as a failing test.
  std::filesystem::path log_path(std::string_view name = kName) const {
    return home_ / "Library" / "Logs" / "com.acme.tool.installer" /
           (std::string(name) + " Installer.log");
  }
  // Writes under the default name only; a test that reports another name finds no log.
  void write_log(const std::string& content) {
    std::filesystem::create_directories(log_path().parent_path());
    testing::write_file(log_path(), content);
  }
  std::string log_path_line(std::string_view name = kName) const {
    return "log path is \"" + log_path(name).string() + "\"";
  }

  // The initializer of env_ reads home_, and members are initialized in declaration order, so
  // home_ must stay first.
  TempDir home_;
  ScopedEnv env_{"HOME", home_.path().string()};
};

// Covers the whole successful path. The parts are checked by index, so reordering the form in
// report_error_to_server breaks this test even when all the fields are still there.
TEST_F(ReportErrorToServer, PostsTheNinePartsInOrderWithTheGzippedLog) {
  const std::string log_content =
      "[2024-05-01][13:45:10][INFO][tavrin] install a/b/c\n"
      "[2024-05-01][13:45:11][ERROR][tavrin] failed to install app: download error\n";
  write_log(log_content);
  UploadCaptureServer server(200);
  LogCapture log;
  const auto result = report_error_to_server(server.url("/upload/report"), kAppId, kName, "1.2.3");
  ASSERT_TRUE(result.has_value()) << result.error().message;

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].head.starts_with("POST /upload/report HTTP/1.1\r\n"));
  const auto parts =
      split_form(testing::RawServer::header(requests[0].head, "Content-Type"), requests[0].body);
  ASSERT_EQ(parts.size(), 9u);

  const std::string guid = parts[6].content;
  // The fixed 4 is the UUID version, and [89ab] is the range the variant bits allow for that
  // digit.
  EXPECT_TRUE(std::regex_match(
      guid, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << guid;
  const std::pair<std::string, std::string> texts[] = {
      {"app_id", "com.acme.tool.installer"},
      {"app_detail_name", "Acme Tool"},
      {"app_version", "1.2.3"},
      {"email", std::string(settings::kReporterEmail)},
      {"error_code", "9999"},
      {"os_type", "mac"},
      {"guid", guid},
      {"uid", "00:00:00:00:00:00"}};
  // The index links both lists, so texts must keep the order of the form. The guid entry compares
  // with itself here; its shape was checked above.
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    const auto& [name, value] = texts[i];
    // Only the disposition: no Content-Type or any other header of a part's own.
    EXPECT_THAT(parts[i].headers,
                ElementsAre("Content-Disposition: form-data; name=\"" + name + "\""));
    EXPECT_EQ(parts[i].content, value) << name;
  }
  EXPECT_THAT(parts[8].headers, ElementsAre("Content-Disposition: form-data; name=\"upload\"; "
                                            "filename=\"" +
                                            guid + "-mac.zip\""));
  const std::string& upload = parts[8].content;
  ASSERT_GE(upload.size(), 10u);
  // The explicit length is needed because the literal holds zero bytes; without it the string
  // would stop after three characters.
  EXPECT_EQ(upload.substr(0, 10), std::string("\x1f\x8b\x08\0\0\0\0\0\0\xff", 10));
  EXPECT_EQ(testing::gunzip(upload), log_content);

  EXPECT_THAT(log.messages("tavrin::report"),
              ElementsAre(log_path_line(), "report data sent successfully!"));
}

// A status outside 200 to 299 only changes the log line. The single captured request also shows
// that a 500 is not sent again.
TEST_F(ReportErrorToServer, ARefusedUploadIsLoggedWithItsStatusAndStillSucceeds) {
  write_log("line\n");
  UploadCaptureServer server(500);
  LogCapture log;
  EXPECT_TRUE(report_error_to_server(server.url("/up"), kAppId, kName, "1.2.3").has_value());
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_THAT(log.messages("tavrin::report"),
              ElementsAre(log_path_line(), "Failed to send form data: 500"));
}

TEST_F(ReportErrorToServer, TheUploadNamesNoAgentAndAsksForNoContinue) {
  write_log("line\n");
  UploadCaptureServer server(200);
  ASSERT_TRUE(report_error_to_server(server.url("/up"), kAppId, kName, "1.2.3").has_value());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The leading "\r\n" ties the match to the start of a header line, so the same word inside
  // another header's value doesn't count.
  EXPECT_THAT(requests[0].head, ::testing::Not(::testing::HasSubstr("\r\nUser-Agent:")));
  EXPECT_THAT(requests[0].head, ::testing::Not(::testing::HasSubstr("\r\nExpect:")));
  EXPECT_THAT(requests[0].head, ::testing::HasSubstr("\r\nContent-Length: "));
}

TEST_F(ReportErrorToServer, EveryReportHasItsOwnGuid) {
  write_log("line\n");
  UploadCaptureServer server(200);
  ASSERT_TRUE(report_error_to_server(server.url("/up"), kAppId, kName, "1.2.3").has_value());
  ASSERT_TRUE(report_error_to_server(server.url("/up"), kAppId, kName, "1.2.3").has_value());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  std::vector<std::string> file_parts;
  for (const auto& request : requests) {
    const auto parts =
        split_form(testing::RawServer::header(request.head, "Content-Type"), request.body);
    ASSERT_EQ(parts.size(), 9u);
    // Joins the guid field with the file part's disposition, which holds the guid in its file
    // name.
    file_parts.push_back(parts[6].content + " " + parts[8].headers.at(0));
  }
  EXPECT_NE(file_parts[0], file_parts[1]);
}

TEST_F(ReportErrorToServer, WithoutALogFileNothingIsSent) {
  // A name that needs escaping shows the path is written quoted.
  const std::string name = "Acme \"Q\"";
  UploadCaptureServer server(200);
  LogCapture log;
  // write_log was not called, so the function returns at the existence check, after logging the
  // path but before any request.
  EXPECT_TRUE(report_error_to_server(server.url("/up"), kAppId, name, "1.2.3").has_value());
  EXPECT_THAT(server.requests(), IsEmpty());
  EXPECT_THAT(log.messages("tavrin::report"),
              ElementsAre("log path is \"" + home_.path().string() +
                          "/Library/Logs/com.acme.tool.installer/Acme \\\"Q\\\" Installer.log\""));
}

TEST_F(ReportErrorToServer, AServerThatNeverAnswersEndsTheReportWithAnError) {
  write_log("line\n");
  int fd = -1;
  // Listening but never accepting: the form goes out and no answer ever comes.
  const int port = testing::bind_loopback(fd, true);
  // Closes the listening socket on every way out, including the early return of a failed ASSERT.
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } close_fd{fd};
  LogCapture log;
  // Replaces the default limits of 10 and 30 seconds to keep the test short. The system completes
  // the connection for a listening socket without an accept, so it is the limit on the whole
  // exchange that ends the wait.
  const ReportTimeouts short_wait{std::chrono::milliseconds(500), std::chrono::milliseconds(500)};
  const auto result = report_error_to_server(testing::loopback_url(port, "/up"), kAppId, kName,
                                             "1.2.3", short_wait);
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error().message, ::testing::StartsWith("error sending request for url"));
  // Without a response there is no status to judge, so neither the success nor the failure line
  // follows the path.
  EXPECT_THAT(log.messages("tavrin::report"), ElementsAre(log_path_line()));
}

}  // namespace
}  // namespace tavrin
