#include "support/child_process.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <stdexcept>

extern char** environ;

namespace tavrin::testing {

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  if (posix_spawnp(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) {
    throw std::runtime_error("cannot start " + argv.front());
  }
}

ChildProcess::~ChildProcess() {
  if (!ended()) ::kill(pid_, SIGTERM);
  wait();
}

bool ChildProcess::ended() {
  if (!waited_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) waited_ = true;
  return waited_;
}

int ChildProcess::wait() {
  while (!waited_) {
    const pid_t ended = ::waitpid(pid_, &status_, 0);
    if (ended == pid_ || (ended < 0 && errno != EINTR)) waited_ = true;
  }
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

void run_to_end(const std::vector<std::string>& argv) {
  ChildProcess child(argv);
  if (child.wait() != 0) throw std::runtime_error(argv.front() + " failed");
}

}  // namespace tavrin::testing
