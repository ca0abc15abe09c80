#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"

namespace tavrin::testing {

// Owns one file descriptor.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor();
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The installer executable running in the background, its outputs going to files.
class AppProcess {
 public:
  // Environment changes over the test's own: a value sets the variable, nullopt removes it.
  using EnvChanges = std::map<std::string, std::optional<std::string>>;

  AppProcess(const std::filesystem::path& executable, const EnvChanges& env,
             const std::vector<std::string>& args = {});
  // Ends the process if it still runs.
  ~AppProcess();
  AppProcess(const AppProcess&) = delete;
  AppProcess& operator=(const AppProcess&) = delete;

  pid_t pid() const { return pid_; }
  std::string standard_output() const;
  std::string standard_error() const;

  // Waits until a line of standard output ends with "] {message}" (a log line with that
  // message); false when the limit passes or the process ends first. Wakes on each write.
  bool wait_for_log(const std::string& message, std::chrono::milliseconds limit);
  // The same for a line that holds the text anywhere.
  bool wait_for_output(const std::string& text, std::chrono::milliseconds limit);
  // The exit code, or nullopt when the process is still running after the limit (or ended by a
  // signal; see signalled()). Wakes when the process ends.
  std::optional<int> wait_for_exit(std::chrono::milliseconds limit);
  bool running();
  bool signalled() const { return signalled_; }

 private:
  bool wait_until_output(const std::function<bool(const std::string&)>& seen,
                         std::chrono::milliseconds limit);
  // Waits until the process ends or (with a watch) its standard output changes, or the time
  // is up.
  void wait_for_change(int watch, std::chrono::steady_clock::time_point deadline);

  TempDir outputs_;
  pid_t pid_ = -1;
  FileDescriptor pidfd_;  // readable once the process has ended
  bool ended_ = false;
  bool signalled_ = false;
  std::optional<int> exit_code_;
};

// Whether any line of the text ends with "] {message}".
bool has_log_message(const std::string& text, const std::string& message);

}  // namespace tavrin::testing
