#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.hpp"

namespace tavrin {

// The file whose lock marks the running installer, in the application data folder.
inline constexpr std::string_view kInstanceLockFile = "installer.lock";

// A lock on a file, held until the object (or the process) ends. The system drops it when the
// process dies however it dies, so a killed installer never blocks the next one.
class InstanceLock {
 public:
  explicit InstanceLock(int fd) : fd_(fd) {}
  InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  InstanceLock& operator=(InstanceLock&&) = delete;
  InstanceLock(const InstanceLock&) = delete;
  ~InstanceLock();

 private:
  int fd_;
};

// Another process holds the lock; its id, when the system tells it.
struct HeldElsewhere {
  std::optional<pid_t> holder;
};

// Takes the lock on the file (created, with its folder, when missing) without waiting. The file's
// content is never changed, so a second process touches nothing the first one relies on. A
// symbolic link there is not followed (its target could lie anywhere and would be created), and
// anything but a regular file is refused: the error says why the file can't be used.
Result<std::variant<InstanceLock, HeldElsewhere>> acquire_instance_lock(
    const std::filesystem::path& lock_file);

// The places of the lock, in the order they are tried.
struct InstanceLockFiles {
  // In the application data folder, or why there is none.
  Result<std::filesystem::path> preferred;
  // In a folder others may write to as well (see fallback_instance_lock_file): used only when
  // the file is the user's own, a regular file with a single name that only they can open.
  Result<std::filesystem::path> fallback;
};

// A place of the lock that could not be used, and why.
struct UnusableLockFile {
  std::filesystem::path file;  // empty when there was no path at all
  std::string reason;
};

// Neither place could hold the lock.
struct Unguarded {};

struct InstanceLockOutcome {
  std::variant<InstanceLock, HeldElsewhere, Unguarded> state;
  std::filesystem::path file;              // the file that decided; empty when unguarded
  std::vector<UnusableLockFile> unusable;  // the places passed over, in the order tried

  // Whether this process holds the lock, so that no other installer of the user runs.
  bool guarded() const { return std::holds_alternative<InstanceLock>(state); }
};

// The first place that can be used decides: its lock is taken or found held. A lock file held
// by another process is never passed over, so two installers that find the preferred file
// usable, or both find it unusable, always meet at the same file.
InstanceLockOutcome acquire_instance_lock(const InstanceLockFiles& files);

// The second place of the lock, for when the application data folder can't hold it:
// "{folder}/{appId}.installer-{uid}.lock", in the user's session folder (XDG_RUNTIME_DIR, when it
// is an absolute path to a folder of the user's that only they can enter) or else the temporary
// folder (TMPDIR when it is an absolute path, else /tmp; on macOS TMPDIR is the user's own).
Result<std::filesystem::path> fallback_instance_lock_file(std::string_view app_id);

}  // namespace tavrin
