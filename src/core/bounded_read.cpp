/*
 * Reads a whole file into a string, in blocks of up to 64 KiB, and gives up once it passes a
 * limit. The two public functions differ in how they open the file and what they accept; both
 * leave the reading to read_bounded.
 */
#include "core/bounded_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "core/stdio_file.hpp"

namespace tavrin {
namespace {

Result<std::string> read_bounded(std::FILE* file, std::size_t limit, std::string_view too_large) {
  std::string bytes;
  std::array<char, 65536> buffer;
  while (const std::size_t count = std::fread(buffer.data(), 1, buffer.size(), file)) {
    // Checked before appending, so the string never outgrows the limit. A file of exactly `limit`
    // bytes still passes.
    if (bytes.size() + count > limit) return fail(std::string(too_large));
    bytes.append(buffer.data(), count);
  }
  // A folder opens but can't be read.
  if (std::ferror(file)) return fail(os_error_text(errno));
  return bytes;
}

}  // namespace

Result<std::string> read_file_bounded(const std::filesystem::path& path, std::size_t limit,
                                      std::string_view too_large) {
  const StdioFile file = open_for_reading(path);
  if (!file) return fail(os_error_text(errno));
  return read_bounded(file.get(), limit, too_large);
}

Result<std::string> read_regular_file_bounded(const std::filesystem::path& path, std::size_t limit,
                                              std::string_view too_large) {
  // Without O_NONBLOCK a FIFO's open would wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return fail(os_error_text(errno));
  const StdioFile file(::fdopen(fd, "rb"));
  if (!file) {
    // Saved first because close() may change errno. The descriptor is closed by hand as no stream
    // took it over.
    const int error = errno;
    ::close(fd);
    return fail(os_error_text(error));
  }
  struct stat status {};
  // Asks about the open descriptor, not the path, so the file checked is the file read even if the
  // path is replaced meanwhile.
  if (::fstat(fd, &status) != 0) return fail(os_error_text(errno));
  if (!S_ISREG(status.st_mode)) return fail("not a regular file");
  return read_bounded(file.get(), limit, too_large);
}

}  // namespace tavrin
