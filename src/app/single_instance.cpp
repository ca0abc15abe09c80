#include "app/single_instance.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tavrin {

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::variant<InstanceLock, HeldElsewhere>> acquire_instance_lock(
    const std::filesystem::path& lock_file) {
  std::error_code error;
  std::filesystem::create_directories(lock_file.parent_path(), error);
  if (error) return fail(os_error_text(error.value()));
  const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return fail(os_error_text(errno));
  InstanceLock lock(fd);

  // A record lock, not flock: the system can name the process that holds it.
  struct flock request {};
  request.l_type = F_WRLCK;
  request.l_whence = SEEK_SET;
  if (::fcntl(fd, F_SETLK, &request) == 0) return lock;
  if (errno != EACCES && errno != EAGAIN) return fail(os_error_text(errno));

  struct flock holder {};
  holder.l_type = F_WRLCK;
  holder.l_whence = SEEK_SET;
  if (::fcntl(fd, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK && holder.l_pid > 0) {
    return HeldElsewhere{holder.l_pid};
  }
  return HeldElsewhere{};
}

}  // namespace tavrin
