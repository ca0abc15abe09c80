/*
 * Gives the parts of a download one descriptor to write through, each at its own offset. create
 * starts from an empty file and open_existing keeps the bytes; either way the SharedFile owns the
 * descriptor and closes it when the last shared pointer goes. Reads and writes name their position
 * explicitly, so no caller depends on a shared file position.
 */
#include "download/shared_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tavrin {
namespace {

Result<void> write_all(int fd, std::uint64_t offset, std::string_view chunk) {
  while (!chunk.empty()) {
    const ssize_t written = ::pwrite(fd, chunk.data(), chunk.size(), static_cast<off_t>(offset));
    if (written < 0) {
      // A signal arrived before anything was written, so the same bytes are tried again.
      if (errno == EINTR) continue;
      // Kept at once, because the calls that build the message may change errno.
      const int error = errno;
      return fail(os_error_text(error),
                  cause_of_errno(error, "writing a download: " + os_error_text(error)));
    }
    // A write may take only part of the chunk: if 4096 of 10000 bytes go in at offset 100, the
    // remaining 5904 follow at 4196.
    chunk.remove_prefix(static_cast<std::size_t>(written));
    offset += static_cast<std::uint64_t>(written);
  }
  return {};
}

}  // namespace

Result<std::shared_ptr<SharedFile>> SharedFile::create(const std::filesystem::path& path) {
  // Removing a link removes the link, not what it names. O_EXCL never follows one: a name put in
  // place meanwhile fails the open instead of taking the bytes.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(os_error_text(errno));
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int error = errno;
    return fail(os_error_text(error), cause_of_errno(error, "can't create " + path.string() + ": " +
                                                                os_error_text(error)));
  }
  return std::make_shared<SharedFile>(fd);
}

Result<std::shared_ptr<SharedFile>> SharedFile::open_existing(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail(os_error_text(errno));
  // Takes ownership before the checks, so the returns below close the descriptor too.
  auto file = std::make_shared<SharedFile>(fd);
  struct stat status {};
  // Asks about the open descriptor, not the path, so the answer holds for this very file even if
  // the name is replaced meanwhile.
  if (::fstat(fd, &status) != 0) return fail(os_error_text(errno));
  if (!S_ISREG(status.st_mode) || status.st_nlink != 1) {
    return fail("not a regular file of its own");
  }
  return file;
}

SharedFile::~SharedFile() { ::close(fd_); }

Result<void> SharedFile::write_at(std::uint64_t offset, std::string_view chunk) {
  const std::uint64_t first = offset;
  {
    // The lock ends before the observer runs, so writers on several threads may call it at the
    // same time and out of write order. After a failed write it isn't called, though some bytes
    // may have landed.
    std::lock_guard lock(mutex_);
    if (auto written = write_all(fd_, offset, chunk); !written) return written;
  }
  if (observer_) observer_(first, first + chunk.size());
  return {};
}

Result<std::size_t> SharedFile::read_at(std::uint64_t offset, char* buffer,
                                        std::size_t size) const {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t read =
        ::pread(fd_, buffer + done, size - done, static_cast<off_t>(offset + done));
    if (read < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    // Zero bytes means the end of the file, which is a short result and not an error.
    if (read == 0) break;
    done += static_cast<std::size_t>(read);
  }
  return done;
}

}  // namespace tavrin
