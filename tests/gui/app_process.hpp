#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace tavrin::testing {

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
  // message); false when the limit passes or the process ends first.
  bool wait_for_log(const std::string& message, std::chrono::milliseconds limit);
  // The exit code, or nullopt when the process is still running after the limit (or ended by a
  // signal; see signalled()).
  std::optional<int> wait_for_exit(std::chrono::milliseconds limit);
  bool running();
  bool signalled() const { return signalled_; }

 private:
  TempDir outputs_;
  pid_t pid_ = -1;
  bool ended_ = false;
  bool signalled_ = false;
  std::optional<int> exit_code_;
};

// Whether any line of the text ends with "] {message}".
bool has_log_message(const std::string& text, const std::string& message);

}  // namespace tavrin::testing
