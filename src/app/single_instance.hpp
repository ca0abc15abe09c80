#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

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
// content is never changed, so a second process touches nothing the first one relies on.
Result<std::variant<InstanceLock, HeldElsewhere>> acquire_instance_lock(
    const std::filesystem::path& lock_file);

}  // namespace tavrin
