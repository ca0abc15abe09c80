/*
 * Runs archive extraction end to end against the 7z program in the folder that TAVRIN_MACOS_DIR
 * names, rather than against a mock. The fixture gives each test its own temporary folder, packs
 * two small files there and hands the archive to the code under test. Results are judged on three
 * sides: the files on disk, the error message, and the lines captured from the log. Two tests swap
 * the extractor for one that dies by a signal or does not exist. The last test needs no process
 * and checks how child output is shortened for the log.
 */
#include "util/extract.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "util/process.hpp"

namespace tavrin {
namespace {

using testing::LogCapture;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

const std::filesystem::path kMacOsDir = TAVRIN_MACOS_DIR;

class ExtractTest : public ::testing::Test {
 protected:
  // An archive of two files made by the bundled extractor itself.
  std::filesystem::path make_archive(const std::string& type, const std::string& name) {
    // The star below reaches 7z unexpanded, since no shell is involved, and 7z matches it itself.
    // Entries are therefore stored as a.txt and sub/b.txt without a leading src, which is where
    // the tests look for them.
    write_file(dir / "src" / "a.txt", "alpha");
    write_file(dir / "src" / "sub" / "b.txt", "beta");
    const auto archive = dir / name;
    auto made = run_process(kMacOsDir / "7z",
                            {"a", "-t" + type, archive.string(), (dir / "src" / "*").string()});
    // An EXPECT, because ASSERT macros return void and can't be used in a function that returns a
    // value. The has_value check comes first so that a failed launch is not dereferenced.
    EXPECT_TRUE(made.has_value() && made->exit_code == 0);
    return archive;
  }

  TempDir dir;
  const Extractor extractor = kMacOsDir / "7z";
};

TEST_F(ExtractTest, SevenZipAndZipArchivesAreUnpackedByTheBundledExtractor) {
  for (const auto& [type, name] : {std::pair{"7z", "a.7z"}, std::pair{"zip", "a.zip"}}) {
    const auto archive = make_archive(type, name);
    const auto target = dir / ("out-" + std::string(type));
    // Puts a stale a.txt in the target first, so the round passes only if extraction overwrites
    // existing files without stopping to ask.
    write_file(target / "a.txt", "old content is replaced");
    // Created inside the loop so that each archive type is checked against its own log lines only.
    LogCapture capture;
    auto result = extract_archive(extractor, archive, target);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(read_file(target / "a.txt"), "alpha");
    EXPECT_EQ(read_file(target / "sub" / "b.txt"), "beta");
    // Compares the whole list: a success logs its exit status and nothing else, so the extractor's
    // output must stay out of the log.
    EXPECT_EQ(capture.messages("tavrin::util"),
              std::vector<std::string>{"command exit status Some(0)"});
  }
}

TEST_F(ExtractTest, FilesThatAreNoArchiveAreRefusedBeforeTheExtractorRuns) {
  struct Case {
    std::string content;
    std::string error;
  };
  // The first two rows hold 3 and 0 bytes and fail as too short to read; the other two hold 22 and
  // 9 bytes and fail as an unknown format. The explicit lengths keep the zero bytes, at which a
  // plain literal would be cut off.
  const std::vector<Case> cases = {
      {"7z\xBC", "failed to fill whole buffer"},
      {"", "failed to fill whole buffer"},
      {std::string("PK\x05\x06", 4) + std::string(18, '\0'), "Unknown file format."},
      {std::string("\x1F\x8B\x08\x00 gzip", 9), "Unknown file format."},
  };
  for (const auto& c : cases) {
    write_file(dir / "file", c.content);
    LogCapture capture;
    auto result = extract_archive(extractor, dir / "file", dir / "out");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, c.error);
    EXPECT_TRUE(capture.lines().empty()) << "the extractor never ran";
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
  }
  // A file that can't be opened reports the system's own text, unlike one that opens but has the
  // wrong content.
  auto missing = extract_archive(extractor, dir / "missing", dir / "out");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
}

TEST_F(ExtractTest, AFailedExtractionIsAFailureWithItsExitCode) {
  // The six leading bytes get the file past the format check, so the failure comes from the
  // extractor itself, with exit code 2.
  write_file(dir / "broken.7z", std::string("7z\xBC\xAF\x27\x1C", 6) + std::string(100, 'x'));
  LogCapture capture;
  auto result = extract_archive(extractor, dir / "broken.7z", dir / "out");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "exec 7z error, error code Some(2)");
  const auto messages = capture.messages("tavrin::util");
  // Must be an ASSERT: the lines below index up to messages[2].
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0], "command exit status Some(2)");
  EXPECT_TRUE(messages[1].starts_with("7z output: ")) << messages[1];
  // The reason stands on the extractor's standard error.
  EXPECT_THAT(messages[2], ::testing::MatchesRegex("7z errors: .*Is not archive"));
}

TEST_F(ExtractTest, AnExtractorEndedByASignalIsAFailureWithoutACode) {
  // The macro has to be a string literal, as it is joined to the rest of the path at compile time.
  // A signal leaves no exit code, hence None in both the error and the log.
  const Extractor killed = std::filesystem::path(TAVRIN_TEST_FIXTURES "/signal-7z/7z");
  const auto archive = make_archive("zip", "a.zip");
  LogCapture capture;
  auto result = extract_with_7z(killed, archive, dir / "out");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "exec 7z error, error code None");
  EXPECT_TRUE(capture.contains("command exit status None"));
}

TEST_F(ExtractTest, AnExtractorThatCannotRunIsAnExecError) {
  const Extractor none = dir / "no-extractor-here" / "7z";
  // The archive is a real one, so the format check passes and only the launch can fail. The caller
  // then gets the short message while the system's reason goes to the log.
  const auto archive = make_archive("7z", "a.7z");
  LogCapture capture;
  auto result = extract_archive(none, archive, dir / "out");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "exec 7z error");
  EXPECT_EQ(capture.messages("tavrin::util"),
            std::vector<std::string>{"No such file or directory (os error 2)"});
}

}  // namespace
}  // namespace tavrin

namespace tavrin {
namespace {

TEST(OutputExcerpt, KeepsTheBoundedEndOfAChildsOutput) {
  EXPECT_EQ(output_excerpt("ERROR: No space left on device\n\n"), "ERROR: No space left on device");
  EXPECT_EQ(output_excerpt(""), "");
  const std::string reason = "Unexpected end of archive";
  // 100025 bytes go in with a limit of 100: the 25 bytes of the reason survive after the last 75
  // x's. The ellipsis is added on top of the limit.
  const std::string excerpt = output_excerpt(std::string(100000, 'x') + reason, 100);
  EXPECT_EQ(excerpt, "…" + std::string(100 - reason.size(), 'x') + reason);
  // Bytes stay as the child wrote them, a character cut at the start too: the log escapes them.
  EXPECT_EQ(output_excerpt("bad \xFF byte"), "bad \xFF byte");
  // Five bytes with a limit of 4 lose the first one, which splits the two-byte character; its
  // second byte is kept.
  EXPECT_EQ(output_excerpt("\xC3\xA9tat", 4), "…\xA9tat");
}

}  // namespace
}  // namespace tavrin
