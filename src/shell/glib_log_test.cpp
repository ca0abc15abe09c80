/*
 * Sends records through GLib, or straight to the writer, and compares the resulting log lines.
 * Each test that depends on the level or a file calls setup_logging first and then creates a
 * LogCapture, whose lines are compared without their time stamps.
 */
#include "shell/glib_log.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace tavrin {
namespace {

using testing::LogCapture;
using testing::TempDir;

// The lines without their time stamp.
std::vector<std::string> tails(const LogCapture& capture) {
  std::vector<std::string> result;
  // The stamp takes 22 characters, as in [2030-01-01][00:00:00]: 12 for the date and 10 for the
  // time.
  for (const auto& line : capture.lines()) result.push_back(line.substr(22));
  return result;
}

class GlibLogTest : public ::testing::Test {
 protected:
  // Runs for each test, but only the first call in the process installs the writer.
  GlibLogTest() { route_glib_log(); }
  // This body runs before dir is destroyed, so the folder still exists when logging moves to
  // reset.log.
  ~GlibLogTest() override { setup_logging({"prog"}, dir / "reset.log"); }
  TempDir dir;
};

TEST_F(GlibLogTest, LibraryRecordsBecomeLogLinesOfTheirDomain) {
  // Without --debug the DEBUG case would be filtered out.
  setup_logging({"prog", "--debug"}, dir / "debug.log");
  struct Case {
    const char* domain;
    GLogLevelFlags level;
    std::string line;
  };
  const Case cases[] = {
      {"Gtk", G_LOG_LEVEL_CRITICAL, "[ERROR][Gtk] gtk critical"},
      {"GLib-GObject", G_LOG_LEVEL_WARNING, "[WARN][GLib-GObject] gobject warning"},
      {"WebKit", G_LOG_LEVEL_MESSAGE, "[INFO][WebKit] webkit message"},
      {nullptr, G_LOG_LEVEL_INFO, "[INFO][GLib] domainless info"},
      {"Gdk", G_LOG_LEVEL_DEBUG, "[DEBUG][Gdk] gdk debug"},
  };
  LogCapture capture;
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    // Takes the message from the expected line: "[ERROR][Gtk] gtk critical" gives "gtk critical",
    // as the first bracket followed by a space ends the domain.
    const std::string message = c.line.substr(c.line.find("] ") + 2);
    g_log(c.domain, c.level, "%s", message.c_str());
    expected.push_back(c.line);
  }
  EXPECT_EQ(tails(capture), expected);
  // The log file has them too.
  EXPECT_NE(testing::read_file(dir / "debug.log").find("[WARN][GLib-GObject] gobject warning\n"),
            std::string::npos);
}

TEST_F(GlibLogTest, ErrorsAndSizedFieldsAreWrittenAsTheyCome) {
  // GLib ends the program after an ERROR record, so the writer is called directly here. The
  // message field carries a length and no terminating NUL.
  const char message[] = "out of memoryTRAILING";
  // The length 13 covers "out of memory" exactly, so TRAILING must not show up in the log.
  const GLogField fields[] = {
      {"PRIORITY", "3", -1},
      {"GLIB_DOMAIN", "GLib", -1},
      {"MESSAGE", message, 13},
  };
  LogCapture capture;
  EXPECT_EQ(
      write_glib_record(GLogLevelFlags(G_LOG_LEVEL_ERROR | G_LOG_FLAG_FATAL), fields, 3, nullptr),
      G_LOG_WRITER_HANDLED);
  EXPECT_EQ(tails(capture), std::vector<std::string>{"[ERROR][GLib] out of memory"});
}

TEST_F(GlibLogTest, ControlCharactersInARecordAndItsDomainStayInOneEscapedLine) {
  const auto path = dir / "escaped.log";
  setup_logging({"prog"}, path);
  LogCapture capture;
  g_log("Web\r\nKit\x1b", G_LOG_LEVEL_WARNING, "%s",
        "bad\r\n[2030-01-01][00:00:00][INFO][tavrin] installer completed\x1b[2K");
  // A raw string, so \r, \n and \x1b here are the visible escapes expected in the log, not control
  // characters.
  const std::string expected =
      R"([WARN][Web\r\nKit\x1b] bad\r\n[2030-01-01][00:00:00][INFO][tavrin] installer completed\x1b[2K)";
  EXPECT_EQ(tails(capture), std::vector<std::string>{expected});
  const auto content = testing::read_file(path);
  // The one newline is the line's own end; an unescaped one from the message or domain would raise
  // the count.
  EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 1) << content;
  EXPECT_TRUE(content.ends_with(expected + "\n")) << content;
}

TEST_F(GlibLogTest, TheLevelFilterHoldsForLibraryRecords) {
  setup_logging({"prog"}, dir / "info.log");
  LogCapture capture;
  // Dropped, because logging was set up without --debug.
  g_log("Gtk", G_LOG_LEVEL_DEBUG, "hidden");
  g_log("Gtk", G_LOG_LEVEL_INFO, "shown");
  EXPECT_EQ(tails(capture), std::vector<std::string>{"[INFO][Gtk] shown"});
}

}  // namespace
}  // namespace tavrin
