#include "core/disk_flush.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <system_error>

#include "core/unique_fd.hpp"

namespace tavrin {
namespace {

// A file system that can't flush a folder (some network and FUSE ones) has nothing more to give.
bool flushed(int result) { return result == 0 || errno == EINVAL; }

Result<void> flush_path(const std::filesystem::path& path, int flags, bool to_the_drive) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags));
  if (fd.get() < 0) return fail(os_error_text(errno));
  if (!flushed(to_the_drive ? flush_descriptor(fd.get()) : ::fsync(fd.get()))) {
    return fail(os_error_text(errno));
  }
  return {};
}

// Calls `each` with every file and folder below `root` (links not followed) and its kind.
Result<void> walk(const std::filesystem::path& root,
                  const std::function<Result<void>(const std::filesystem::path&, bool)>& each) {
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(root, error), end; !error && it != end;
       it.increment(error)) {
    const auto type = it->symlink_status(error).type();
    if (error) break;
    if (type != std::filesystem::file_type::regular &&
        type != std::filesystem::file_type::directory) {
      continue;
    }
    auto done = each(it->path(), type == std::filesystem::file_type::directory);
    if (!done) return done;
  }
  if (error) return fail(os_error_text(error.value()));
  return {};
}

}  // namespace

int flush_descriptor(int fd) {
#ifdef F_FULLFSYNC
  // Not every file system takes it (network shares): plain fsync is then the best there is.
  if (::fcntl(fd, F_FULLFSYNC) == 0) return 0;
#endif
  return ::fsync(fd);
}

Result<void> flush_folder(const std::filesystem::path& folder) {
  // A folder reached through a link (a home elsewhere) is flushed where it really is.
  return flush_path(folder.empty() ? "." : folder, O_DIRECTORY, true);
}

void start_writeback(const std::filesystem::path& root) {
#ifdef SYNC_FILE_RANGE_WRITE
  static_cast<void>(walk(root, [](const std::filesystem::path& path, bool folder) {
    if (folder) return Result<void>{};
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() >= 0) ::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    return Result<void>{};
  }));
#endif
}

WritebackWhileWriting::WritebackWhileWriting(std::filesystem::path root) : root_(std::move(root)) {
#ifdef SYNC_FILE_RANGE_WRITE
  thread_ = std::thread([this] {
    std::unique_lock lock(mutex_);
    while (!stop_.wait_for(lock, std::chrono::milliseconds(200), [this] { return stopping_; })) {
      lock.unlock();
      start_writeback(root_);
      lock.lock();
    }
  });
#endif
}

WritebackWhileWriting::~WritebackWhileWriting() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_.notify_all();
  if (!thread_.joinable()) return;
  thread_.join();
  start_writeback(root_);
}

Result<void> flush_tree(const std::filesystem::path& root) {
  // Writing every file out first lets the drive take them all at once; each fsync then mostly
  // finds its file written.
  start_writeback(root);
  auto each = walk(root, [](const std::filesystem::path& path, bool folder) {
    return flush_path(path, O_NOFOLLOW | (folder ? O_DIRECTORY : 0), false);
  });
  if (!each) return each;
  // Once, at the end: where the drive keeps its own cache, this empties it for all of them.
  return flush_folder(root);
}

}  // namespace tavrin
