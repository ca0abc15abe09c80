/*
 * Puts different things at one path and checks what read_regular_file_bounded makes of each: the
 * content for a regular file within the limit, an error text for everything else. Each case has a
 * fresh folder, so "placed" doesn't exist until the case creates it.
 */
#include "core/bounded_read.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>

#include "support/temp_dir.hpp"

namespace tavrin {
namespace {

using testing::TempDir;

TEST(BoundedRead, AFileOthersMayPlaceIsReadOnlyWhenItIsARegularFileWithinTheLimit) {
  struct Case {
    std::string name;
    // Puts something at `path`; `outside` is a regular file of 5 bytes elsewhere.
    std::function<void(const std::filesystem::path& path, const std::filesystem::path& outside)>
        place;
    std::string read;  // the content, or the error's text
  };
  // The limit is 8 bytes: "12345678" just fits and "123456789" is one too many. An open that
  // waited for the FIFO's writer would show as a hanging test.
  const std::vector<Case> cases = {
      {"a regular file within the limit",
       [](const auto& path, const auto&) { testing::write_file(path, "12345678"); }, "12345678"},
      {"a regular file past the limit",
       [](const auto& path, const auto&) { testing::write_file(path, "123456789"); }, "too large"},
      {"a link to a regular file",
       [](const auto& path, const auto& outside) {
         std::filesystem::create_symlink(outside, path);
       },
       os_error_text(ELOOP)},
      {"a FIFO without a writer",
       [](const auto& path, const auto&) { ::mkfifo(path.c_str(), 0600); }, "not a regular file"},
      {"a folder", [](const auto& path, const auto&) { std::filesystem::create_directory(path); },
       "not a regular file"},
      {"nothing", [](const auto&, const auto&) {}, os_error_text(ENOENT)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Its 5 bytes are within the limit, so the link case can't fail for size.
    testing::write_file(dir / "outside", "12345");
    c.place(dir / "placed", dir / "outside");
    const auto read = read_regular_file_bounded(dir / "placed", 8, "too large");
    // Content and error text share one column, as no case's content reads like an error.
    EXPECT_EQ(read ? *read : read.error().message, c.read);
  }
}

}  // namespace
}  // namespace tavrin
