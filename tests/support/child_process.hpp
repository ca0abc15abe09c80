#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tavrin::testing {

// A program started without a shell (looked up on PATH), with the test's environment, its output
// where the test's goes. Ended (SIGTERM) and waited for when the object ends, or when the thread
// that started it ends with its process.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Whether it has ended; its exit status is then kept for wait().
  bool ended();
  // Waits for its end: the exit code, or -1 for an end by a signal.
  int wait();

 private:
  pid_t pid_ = -1;
  bool waited_ = false;
  int status_ = 0;
};

// Runs the program to its end; throws unless it exits with 0.
void run_to_end(const std::vector<std::string>& argv);

}  // namespace tavrin::testing
