/*
 * Replaces a file by way of a temporary one in the same folder. Leftovers of earlier writers go
 * first, then a randomly named file is created, given the target's mode, filled, flushed if asked,
 * closed and renamed over the target. The rename must stay last: until then the target's name
 * still leads to the old bytes. A failure after the creation removes the temporary file and
 * returns the system's reason.
 */
#include "core/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <system_error>

#include "core/disk_flush.hpp"
#include "core/unique_fd.hpp"

namespace tavrin {
namespace {

std::string random_suffix() {
  // One generator per thread, so concurrent writers need no lock here.
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string suffix;
  auto bits = generator();
  // Each digit uses up four bits, lowest first, so 48 of the 64 bits are used.
  for (int i = 0; i < 12; ++i, bits >>= 4) suffix += kDigits[bits & 0xF];
  return suffix;
}

// A new file beside the target; O_EXCL so two writers never share one.
Result<std::pair<std::filesystem::path, int>> create_temp(const std::filesystem::path& target) {
  for (;;) {
    std::filesystem::path temp = target;
    temp += ".tmp-" + random_suffix();
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return std::pair{temp, fd};
    // A name already in use just means another draw; any other error would come back on each try,
    // so it ends the loop.
    if (errno != EEXIST) return fail(os_error_text(errno));
  }
}

Result<void> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    // write() may take only part of the text: if 4 of 10 bytes went out, the next round starts at
    // the fifth.
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// Temporary files of a writer that was killed; only one writer replaces a given file at a time.
void remove_leftovers(const std::filesystem::path& target) {
  const std::string prefix = target.filename().string() + ".tmp-";
  std::error_code error;
  // A bare file name has an empty parent, which stands for the current folder. If the folder can't
  // be listed the loop doesn't run, and create_temp reports the problem.
  for (std::filesystem::directory_iterator
           it(target.parent_path().empty() ? "." : target.parent_path(), error),
       end;
       !error && it != end; it.increment(error)) {
    if (it->path().filename().string().starts_with(prefix)) {
      std::error_code ignored;
      std::filesystem::remove(it->path(), ignored);
    }
  }
}

}  // namespace

Result<void> write_file_atomically(const std::filesystem::path& target, std::string_view text,
                                   const AtomicWriteOptions& options) {
  const auto step = [&](AtomicWriteStep done) {
    if (options.after_step) options.after_step(done);
  };
  remove_leftovers(target);
  auto created = create_temp(target);
  if (!created) return std::unexpected(created.error());
  const std::filesystem::path temp = created->first;
  UniqueFd file(created->second);
  // The error number comes in as an argument, read before unlink() can overwrite errno.
  const auto failed = [&](int errnum) {
    ::unlink(temp.c_str());
    return fail(os_error_text(errnum));
  };
  step(AtomicWriteStep::TempCreated);

  // A replaced file keeps the permissions its owner gave it.
  struct stat existing {};
  // The umask reduces the mode given to open() but not the one given to fchmod(), so the old
  // permission bits arrive unchanged.
  if (::stat(target.c_str(), &existing) == 0) ::fchmod(file.get(), existing.st_mode & 07777);
  if (auto written = write_all(file.get(), text); !written) {
    ::unlink(temp.c_str());
    return written;
  }
  step(AtomicWriteStep::TempWritten);
  if (options.durable && flush_descriptor(file.get()) != 0) return failed(errno);
  // Closing can still report a failed write, so it has to come before the rename.
  if (file.close() != 0) return failed(errno);
  step(AtomicWriteStep::TempSynced);
  if (::rename(temp.c_str(), target.c_str()) != 0) return failed(errno);
  step(AtomicWriteStep::Renamed);
  if (options.durable) static_cast<void>(flush_folder(target.parent_path()));
  return {};
}

}  // namespace tavrin
