#include "report/compress_file.hpp"

#include <gtest/gtest.h>

#include <random>

#include "support/gzip_reader.hpp"
#include "support/temp_dir.hpp"

namespace tavrin {
namespace {

using testing::TempDir;

std::string random_bytes(std::size_t size) {
  std::mt19937 generator(7);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

TEST(CompressFileToBytes, GivesOneGzipStreamWithTheFixedHeaderAndTheWholeFile) {
  TempDir dir;
  // Empty, one line, and incompressible bytes spanning many read and output buffers.
  const std::string contents[] = {"", "[2024-05-01][13:45:10][INFO][tavrin] quit app\n",
                                  random_bytes(300 * 1024)};
  for (const auto& content : contents) {
    SCOPED_TRACE(content.size());
    testing::write_file(dir / "log", content);
    const auto compressed = compress_file_to_bytes(dir / "log");
    ASSERT_TRUE(compressed.has_value()) << compressed.error().message;
    ASSERT_GE(compressed->size(), 10u);
    // Magic, deflate, no flags (so no file name), mtime 0, xfl 0 at level 6, OS 255.
    EXPECT_EQ(compressed->substr(0, 10), std::string("\x1f\x8b\x08\0\0\0\0\0\0\xff", 10));
    EXPECT_EQ(testing::gunzip(*compressed), content);
  }
}

TEST(CompressFileToBytes, AnUnreadablePathIsAnError) {
  TempDir dir;
  const auto missing = compress_file_to_bytes(dir / "missing.log");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");

  // Opening a folder succeeds; reading it does not.
  const auto folder = compress_file_to_bytes(dir.path());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().message, "Is a directory (os error 21)");
}

}  // namespace
}  // namespace tavrin
