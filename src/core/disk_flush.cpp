#include "core/disk_flush.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/unique_fd.hpp"

namespace tavrin {
namespace {

Result<void> flush_path(const std::filesystem::path& path, int flags) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags));
  if (fd.get() < 0) return fail(os_error_text(errno));
  // A file system that can't flush a folder (some network and FUSE ones) has nothing more to give.
  if (flush_descriptor(fd.get()) != 0 && errno != EINVAL) return fail(os_error_text(errno));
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
  return flush_path(folder.empty() ? "." : folder, O_DIRECTORY);
}

Result<void> flush_tree(const std::filesystem::path& root) {
#ifdef __linux__
  // One call writes out the whole file system, much cheaper than a flush per file of a bundle.
  const UniqueFd fd(::open(root.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY));
  if (fd.get() < 0) return fail(os_error_text(errno));
  if (::syncfs(fd.get()) != 0) return fail(os_error_text(errno));
  return {};
#else
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(root, error), end; !error && it != end;
       it.increment(error)) {
    const auto type = it->symlink_status(error).type();
    if (error) break;
    if (type == std::filesystem::file_type::regular) {
      if (auto flushed = flush_path(it->path(), O_NOFOLLOW); !flushed) return flushed;
    } else if (type == std::filesystem::file_type::directory) {
      if (auto flushed = flush_path(it->path(), O_DIRECTORY | O_NOFOLLOW); !flushed) return flushed;
    }
  }
  if (error) return fail(os_error_text(error.value()));
  return flush_folder(root);
#endif
}

}  // namespace tavrin
