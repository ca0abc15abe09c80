#include "app/single_instance.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "app/safe_name.hpp"

namespace tavrin {

namespace {

using LockState = std::variant<InstanceLock, HeldElsewhere>;

// Where the lock file lies: in a folder of the user's own, or in one that others may write to
// (the temporary folder), where a file someone else made could be held by them for ever.
enum class Folder { Own, Shared };

std::string open_error_text(const std::filesystem::path& file, int error) {
  struct stat info {};
  if (error == ELOOP && ::lstat(file.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    return "it is a symbolic link, which is not followed";
  }
  return os_error_text(error);
}

// Why a file of a shared folder can't be trusted with the lock, or nothing.
std::optional<std::string> shared_file_fault(const struct stat& info) {
  if (info.st_uid != ::geteuid()) return "it belongs to another user";
  // A second name may be one that another user gave a file of ours.
  if (info.st_nlink != 1) return "it has more than one name";
  if ((info.st_mode & 077) != 0) {
    return fmt::format("others may open it (mode {:o})", info.st_mode & 07777);
  }
  return std::nullopt;
}

Result<LockState> lock_file(const std::filesystem::path& file, Folder folder) {
  // O_NONBLOCK: a FIFO put there must not stop the start; it is refused below.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                        folder == Folder::Own ? 0666 : 0600);
  if (fd < 0) return fail(open_error_text(file, errno));
  InstanceLock lock(fd);

  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(os_error_text(errno));
  if (!S_ISREG(info.st_mode)) return fail("it is not a regular file");
  if (folder == Folder::Shared) {
    if (auto fault = shared_file_fault(info)) return fail(std::move(*fault));
  }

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

// A folder of the session that only the user can enter, as XDG_RUNTIME_DIR should name.
bool private_folder(const std::filesystem::path& folder) {
  struct stat info {};
  return folder.is_absolute() && ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
         info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

std::filesystem::path fallback_folder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) {
    if (private_folder(runtime)) return runtime;
  }
  if (const char* temp = std::getenv("TMPDIR")) {
    if (std::filesystem::path(temp).is_absolute()) return temp;
  }
  return "/tmp";
}

}  // namespace

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

Result<LockState> acquire_instance_lock(const std::filesystem::path& lock_file) {
  std::error_code error;
  std::filesystem::create_directories(lock_file.parent_path(), error);
  if (error) return fail(os_error_text(error.value()));
  return tavrin::lock_file(lock_file, Folder::Own);
}

InstanceLockOutcome acquire_instance_lock(const InstanceLockFiles& files) {
  InstanceLockOutcome outcome{Unguarded{}, {}, {}};
  const std::pair<const Result<std::filesystem::path>*, Folder> places[] = {
      {&files.preferred, Folder::Own}, {&files.fallback, Folder::Shared}};
  for (const auto& [place, folder] : places) {
    if (!*place) {
      outcome.unusable.push_back({{}, place->error().message});
      continue;
    }
    auto taken =
        folder == Folder::Own ? acquire_instance_lock(**place) : lock_file(**place, folder);
    if (!taken) {
      outcome.unusable.push_back({**place, taken.error().message});
      continue;
    }
    outcome.file = **place;
    if (auto* lock = std::get_if<InstanceLock>(&*taken)) {
      outcome.state.emplace<InstanceLock>(std::move(*lock));
    } else {
      outcome.state.emplace<HeldElsewhere>(std::get<HeldElsewhere>(*taken));
    }
    return outcome;
  }
  return outcome;
}

Result<std::filesystem::path> fallback_instance_lock_file(std::string_view app_id) {
  if (auto safe = check_safe_name("appId", app_id); !safe) return std::unexpected(safe.error());
  return fallback_folder() / fmt::format("{}.installer-{}.lock", app_id, ::geteuid());
}

}  // namespace tavrin
