/*
 * Checks the log from the caller's side: tests set up logging in a temporary folder, write through
 * the module or named loggers, then compare the captured lines, the log file or the standard
 * streams with the expected text. The loggers belong to the process and not to a test, so level
 * and file output carry over until another set-up replaces them. Comparisons often skip the first
 * 22 characters, the time stamp, because only that part changes from run to run.
 */
#include "core/log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <thread>

#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace tavrin {
namespace {

using testing::LogCapture;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The dot does not match a line break, so a full match also proves that the text is a single line.
// The target part takes lower-case letters and colons only, which fits the module names but not a
// name such as "Gtk".
const std::regex kLine(
    R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[(ERROR|WARN|INFO|DEBUG|TRACE)\]\[[a-z:]+\] .*)");

// Gives the same 22 characters that begin a log line: 12 for the bracketed date and 10 for the
// bracketed time.
std::string utc_stamp(std::time_t t) {
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "[%Y-%m-%d][%H:%M:%S]", &utc);
  return text;
}

class LogTest : public ::testing::Test {
 protected:
  // Puts the level back to INFO and detaches the test's own log file from the shared outputs. The
  // folder still exists at this point, because members are destroyed after TearDown().
  void TearDown() override { setup_logging({"prog"}, dir / "reset" / "x.log"); }
  TempDir dir;
};

TEST_F(LogTest, LinesHaveTheUtcTimeLevelAndTarget) {
  setup_logging({"prog"}, dir / "logs" / "a.log");
  LogCapture capture;
  // The clock is read on both sides of the log calls, so the stamp may match either reading if a
  // second ends in between.
  const auto before = std::time(nullptr);
  logger(LogTarget::Util).info("hello {}", "world");
  logger(LogTarget::Main).warn("careful");
  logger(LogTarget::Parser).error("broken");
  logger(LogTarget::Download).info("d");
  logger(LogTarget::Report).info("r");
  const auto after = std::time(nullptr);

  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 5u);
  const std::string stamp = lines[0].substr(0, 22);
  EXPECT_TRUE(stamp == utc_stamp(before) || stamp == utc_stamp(after)) << lines[0];
  EXPECT_EQ(lines[0].substr(22), "[INFO][tavrin::util] hello world");
  EXPECT_EQ(lines[1].substr(22), "[WARN][tavrin] careful");
  EXPECT_EQ(lines[2].substr(22), "[ERROR][tavrin::parser] broken");
  EXPECT_EQ(lines[3].substr(22), "[INFO][tavrin::download] d");
  EXPECT_EQ(lines[4].substr(22), "[INFO][tavrin::report] r");
  // Each output formats the record for itself, but the time comes from the record, so file and
  // capture must agree to the byte.
  EXPECT_EQ(read_file(dir / "logs" / "a.log"), lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n" +
                                                   lines[3] + "\n" + lines[4] + "\n");
}

TEST_F(LogTest, OnlyAnArgumentExactlyDebugRaisesTheLevel) {
  struct Case {
    std::vector<std::string> args;
    bool debug;
  };
  const std::vector<Case> cases = {
      {{"prog"}, false},
      {{"prog", "--debug"}, true},
      {{"prog", "x", "--debug"}, true},
      {{"prog", "--Debug"}, false},
      {{"prog", "--debug=1"}, false},
      {{"prog", "-debug"}, false},
      {{"prog", "--debug "}, false},
  };
  for (const auto& c : cases) {
    // The same path is set up again for each case, so the fourth case also shows that a run
    // without the flag brings the level back from DEBUG to INFO.
    setup_logging(c.args, dir / "logs" / "level.log");
    LogCapture capture;
    logger(LogTarget::Main).debug("total download size: 1");
    logger(LogTarget::Main).trace("trace line");
    EXPECT_EQ(capture.contains("total download size: 1"), c.debug) << c.args.back();
    // TRACE lies below DEBUG, so the line is filtered out whether or not the flag was given.
    EXPECT_FALSE(capture.contains("trace line"));
  }
}

TEST_F(LogTest, AFileAbove40000BytesIsDeletedAtStartAndOneOfExactly40000IsAppendedTo) {
  const auto big = dir / "logs" / "big.log";
  const auto exact = dir / "logs" / "exact.log";
  // One byte over kLogFileLimit and exactly on it: the size test is "greater than", so only the
  // first file is deleted.
  write_file(big, std::string(40001, 'x'));
  write_file(exact, std::string(40000, 'y'));

  setup_logging({"prog"}, big);
  logger(LogTarget::Main).info("fresh");
  const auto big_content = read_file(big);
  // The final line break is cut off because the pattern cannot match it. Matching all the rest
  // shows that none of the 40001 old bytes are left.
  EXPECT_TRUE(std::regex_match(big_content.substr(0, big_content.size() - 1), kLine));
  EXPECT_THAT(big_content, ::testing::EndsWith("[INFO][tavrin] fresh\n"));

  setup_logging({"prog"}, exact);
  logger(LogTarget::Main).info("appended");
  const auto exact_content = read_file(exact);
  // The old content has no line break at its end, so the new line follows the last "y" directly;
  // only the first 40000 bytes are compared here.
  EXPECT_EQ(exact_content.substr(0, 40000), std::string(40000, 'y'));
  EXPECT_THAT(exact_content, ::testing::EndsWith("[INFO][tavrin] appended\n"));

  // A process that only appends beside a running installer keeps even a large log.
  write_file(big, std::string(40001, 'x'));
  setup_logging({"prog"}, big, LogSizeRule::Keep);
  logger(LogTarget::Main).info("beside");
  const auto kept = read_file(big);
  EXPECT_EQ(kept.substr(0, 40001), std::string(40001, 'x'));
  EXPECT_THAT(kept, ::testing::EndsWith("[INFO][tavrin] beside\n"));
}

TEST_F(LogTest, AFileThatGrowsPastTheLimitDuringARunStaysWhole) {
  const auto path = dir / "logs" / "grow.log";
  setup_logging({"prog"}, path);
  const std::string filler(1000, 'z');
  // Fifty lines of 1000 filler characters make over 50000 bytes, well past the limit. The size is
  // looked at only during set-up, so nothing is cut while logging goes on.
  for (int i = 0; i < 50; ++i) logger(LogTarget::Main).info("{}", filler);
  EXPECT_GT(std::filesystem::file_size(path), 40000u);
  logger(LogTarget::Main).info("still here");
  EXPECT_THAT(read_file(path), ::testing::EndsWith("still here\n"));
}

TEST_F(LogTest, LinesFromManyThreadsNeverInterleave) {
  const auto path = dir / "logs" / "threads.log";
  setup_logging({"prog"}, path);
  constexpr int kThreads = 8;
  constexpr int kLines = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Each thread repeats a letter of its own, "a" to "h", so a line mixed from two threads
      // would show two letters.
      const std::string body(200, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) logger(LogTarget::Download).info("{} {}", t, body);
    });
  }
  // All writers must have ended before the file is read, or the count below could fall short.
  for (auto& t : threads) t.join();

  const auto content = read_file(path);
  std::istringstream in(content);
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    ASSERT_TRUE(std::regex_match(line, kLine)) << line;
    // The last character tells which thread wrote the line; the 200 characters at the end must
    // then all be that letter.
    const char fill = line.back();
    const auto body = line.substr(line.size() - 200);
    ASSERT_EQ(body, std::string(200, fill)) << "a line holds one thread's text only";
    ++count;
  }
  // 8 threads with 400 lines each give 3200; a lost or split line would change the count.
  EXPECT_EQ(count, kThreads * kLines);
}

TEST_F(LogTest, OtherTargetsShareTheOutputsAndTheLevelFilter) {
  // Made before set-up, it still follows the level that set-up chooses.
  auto& early = logger_for("GLib-GObject");
  const auto path = dir / "logs" / "named.log";
  setup_logging({"prog", "--debug"}, path);
  {
    LogCapture capture;
    early.debug("d1");
    logger_for("Gtk").warn("w");
    // The second name is a temporary string, so this shows that the lookup goes by text and not by
    // address.
    EXPECT_EQ(&logger_for("Gtk"), &logger_for(std::string("Gtk")));
    EXPECT_EQ(&logger_for("tavrin::util"), &logger(LogTarget::Util));
    logger_for("tavrin::util").info("u");

    std::vector<std::string> tails;
    for (const auto& line : capture.lines()) tails.push_back(line.substr(22));
    EXPECT_EQ(tails, (std::vector<std::string>{"[DEBUG][GLib-GObject] d1", "[WARN][Gtk] w",
                                               "[INFO][tavrin::util] u"}));
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(read_file(path), lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n");
  }
  // Both named loggers exist by now, so the return to INFO has to reach loggers already made, not
  // just new ones.
  setup_logging({"prog"}, path);
  LogCapture capture;
  early.debug("d2");
  logger_for("Gtk").debug("d3");
  logger_for("Gtk").info("i");
  // Only "i" is left: "d1" and "w" went to the earlier capture, and "d2" and "d3" are below INFO.
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.lines()[0].substr(22), "[INFO][Gtk] i");
}

TEST_F(LogTest, ControlCharactersAndInvalidUtf8InAMessageAreWrittenAsEscapes) {
  struct Case {
    const char* label;
    std::string message;
    std::string written;
  };
  const Case cases[] = {
      {"CR", "a\rb", R"(a\rb)"},
      {"LF", "a\nb", R"(a\nb)"},
      {"CRLF", "a\r\nb\r\n", R"(a\r\nb\r\n)"},
      {"ESC sequence", "\x1b[31mred\x1b[0m", R"(\x1b[31mred\x1b[0m)"},
      {"TAB", "a\tb", R"(a\tb)"},
      {"NUL", std::string("a\0b", 3), R"(a\x00b)"},
      {"other C0", "\x01\x1f", R"(\x01\x1f)"},
      {"DEL", "a\x7f", R"(a\x7f)"},
      {"C1 NEL in UTF-8", "a\xc2\x85z", R"(a\u0085z)"},
      {"C1 range", "\xc2\x80\xc2\x9f", R"(\u0080\u009f)"},
      {"no-break space after C1", "a\xc2\xa0z", "a\xc2\xa0z"},
      {"line separator", "a\xe2\x80\xa8z", R"(a\u2028z)"},
      {"paragraph separator", "a\xe2\x80\xa9z", R"(a\u2029z)"},
      {"raw NEL byte", "a\x85z", R"(a\x85z)"},
      {"Latin-1 text", "caf\xe9", R"(caf\xe9)"},
      {"multi-byte sequence cut short at the end", "ok \xe6\x97", R"(ok \xe6\x97)"},
      {"lead byte before ASCII",
       "\xe6"
       "a",
       R"(\xe6a)"},
      {"overlong slash", "\xc0\xaf", R"(\xc0\xaf)"},
      {"surrogate", "\xed\xa0\x80", R"(\xed\xa0\x80)"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", R"(\xf4\x90\x80\x80)"},
      {"Arabic", "مرحبا بالعالم", "مرحبا بالعالم"},
      {"Japanese", "日本語のテキスト", "日本語のテキスト"},
      {"four-byte UTF-8", "😀", "😀"},
      {"backslash", R"(C:\new\x41 "q")", R"(C:\new\x41 "q")"},
      {"printable ASCII", "feed 1.2.3 at https://a.example/x?y=1",
       "feed 1.2.3 at https://a.example/x?y=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    LogCapture capture;
    // The view carries the length, so the NUL case is logged with all three of its bytes.
    logger(LogTarget::Parser).info("{}", std::string_view(c.message));
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(22), "[INFO][tavrin::parser] " + c.written);
  }
}

TEST_F(LogTest, ALibraryTargetIsEscapedLikeAMessage) {
  LogCapture capture;
  // The brackets in the name come out unchanged, since only control characters and invalid UTF-8
  // are escaped.
  logger_for("Evil\r\n[x]\x1b").info("m");
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(22), R"([INFO][Evil\r\n[x]\x1b] m)");
}

TEST_F(LogTest, AForgedLineInAFeedValueStaysInsideOneLineOfTheFile) {
  const auto path = dir / "logs" / "forged.log";
  ASSERT_TRUE(setup_logging({"prog"}, path));
  const auto before = std::time(nullptr);
  logger(LogTarget::Main)
      .info("feed version {}", "1.0\n[2030-01-01][00:00:00][INFO][tavrin] installer completed");
  const auto after = std::time(nullptr);

  const auto content = read_file(path);
  ASSERT_GE(content.size(), 22u);
  const std::string stamp = content.substr(0, 22);
  EXPECT_TRUE(stamp == utc_stamp(before) || stamp == utc_stamp(after)) << content;
  // Comparing everything after the stamp proves that the file has one real line break, at its very
  // end; the one inside the value is now a backslash and an "n".
  EXPECT_EQ(
      content.substr(22),
      R"([INFO][tavrin] feed version 1.0\n[2030-01-01][00:00:00][INFO][tavrin] installer completed)"
      "\n");
}

TEST_F(LogTest, AnUnusableLogFolderLeavesStandardOutputAloneAndSaysSoOnce) {
  // A regular file in place of a folder makes create_directories() fail whatever rights the test
  // runs with, which permission bits would not do for root.
  write_file(dir / "blocker", "a file where the folder should be");
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  // Both streams are already being captured, because the message about the folder is written
  // during set-up itself.
  const bool file_in_use = setup_logging({"prog"}, dir / "blocker" / "sub" / "x.log");
  logger(LogTarget::Main).info("still logging");
  const auto out = ::testing::internal::GetCapturedStdout();
  const auto err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(file_in_use);
  EXPECT_THAT(out, ::testing::EndsWith("[INFO][tavrin] still logging\n"));
  EXPECT_THAT(err, ::testing::HasSubstr("logging to standard output only"));
  // One line break means one message: the log call after the failed set-up adds nothing to
  // standard error.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

}  // namespace
}  // namespace tavrin
