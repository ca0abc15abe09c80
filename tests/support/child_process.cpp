/*
 * Runs a program as a child by fork and exec and collects its exit status once. ended() and wait()
 * share `waited_`, which stops further waitpid calls after the child is reaped, when its pid may
 * belong to another process.
 */
#include "support/child_process.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace tavrin::testing {

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("cannot start " + argv.front());
  if (pid_ == 0) {
    // A test that dies leaves no server of its own running.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The parent may have died before prctl took effect, and then no signal would come; a changed
    // parent pid reveals that.
    if (::getppid() != parent) ::_exit(127);
    ::execvp(args[0], args.data());
    ::_exit(127);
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
    // A signal handler can interrupt the wait with EINTR, which only means trying again.
    if (ended == pid_ || (ended < 0 && errno != EINTR)) waited_ = true;
  }
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

void run_to_end(const std::vector<std::string>& argv) {
  ChildProcess child(argv);
  if (child.wait() != 0) throw std::runtime_error(argv.front() + " failed");
}

}  // namespace tavrin::testing
