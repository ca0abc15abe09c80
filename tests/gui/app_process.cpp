/*
 * Runs a program in the background for a test and waits for its end or its output without fixed
 * sleeps. The constructor spawns it with its outputs going to files and opens a pidfd. The waiting
 * methods check the current state, then sleep in wait_for_change until the pidfd or an inotify
 * watch wakes them or the deadline comes. running() reaps the child and stores how it ended, which
 * decides whether its process id may still be signalled.
 */
#include "app_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace tavrin::testing {

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) close(fd_);
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

AppProcess::AppProcess(const std::filesystem::path& executable, const EnvChanges& env,
                       const std::vector<std::string>& args) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    // "HOME=/root" is looked up as "HOME". Names in env are left out here, so the loop below adds
    // a new value once and a nullopt stays removed.
    if (!env.contains(text.substr(0, text.find('=')))) environment.push_back(text);
  }
  for (const auto& [name, value] : env) {
    if (value) environment.push_back(name + "=" + *value);
  }
  std::vector<std::string> argv_text = {executable.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());

  // The pointers lead into the strings' own buffers, so both vectors must stay unchanged until
  // posix_spawn returns; the null at the end closes the list.
  auto pointers = [](std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (auto& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
  };
  auto argv = pointers(argv_text);
  auto envp = pointers(environment);

  const auto out = (outputs_ / "stdout").string();
  const auto err = (outputs_ / "stderr").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int result =
      posix_spawn(&pid_, argv_text[0].c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) {
    throw std::runtime_error("can't start " + argv_text[0] + ": " + std::strerror(result));
  }
  // Not reaped yet, so the process id still names this child, even if it has ended.
  // (glibc 2.36's <sys/pidfd.h> declares pidfd_open without C linkage, so the system call.)
  pidfd_ = FileDescriptor(static_cast<int>(syscall(SYS_pidfd_open, pid_, 0)));
  if (pidfd_.get() < 0) {
    // The destructor doesn't run when the constructor throws, so the child is killed and reaped
    // here. errno is saved first because kill and waitpid may change it.
    const int error = errno;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    throw std::runtime_error(std::string("can't watch the process: ") + std::strerror(error));
  }
}

AppProcess::~AppProcess() {
  if (!running()) return;
  kill(pid_, SIGTERM);
  // wait_for_exit also returns nullopt for a child that SIGTERM ended. signalled_ tells that case
  // apart: the child is reaped by then, and its id may belong to another process.
  if (!wait_for_exit(std::chrono::seconds(5)) && !signalled_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

std::string AppProcess::standard_output() const { return read_file(outputs_ / "stdout"); }
std::string AppProcess::standard_error() const { return read_file(outputs_ / "stderr"); }

bool AppProcess::running() {
  if (ended_) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
  // A child can be reaped once, so the result is kept and later calls return above without
  // waitpid.
  ended_ = true;
  if (WIFEXITED(status)) exit_code_ = WEXITSTATUS(status);
  signalled_ = WIFSIGNALED(status);
  return false;
}

void AppProcess::wait_for_change(int watch, std::chrono::steady_clock::time_point deadline) {
  // Rounded up: with 0.4 ms left poll gets 1 ms, where rounding down would give 0 and make the
  // callers spin until the deadline.
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return;
  pollfd fds[2] = {{pidfd_.get(), POLLIN, 0}, {watch, POLLIN, 0}};
  poll(fds, watch >= 0 ? 2 : 1, static_cast<int>(left.count()));
  if (watch >= 0 && (fds[1].revents & POLLIN) != 0) {
    char events[4096];
    // Unread events would keep the watch readable, and the next poll would return at once. The
    // watch is non-blocking, so read fails on an empty queue and ends the loop.
    while (read(watch, events, sizeof events) > 0) {
    }
  }
}

std::optional<int> AppProcess::wait_for_exit(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (running() && std::chrono::steady_clock::now() < deadline) wait_for_change(-1, deadline);
  return exit_code_;
}

bool AppProcess::wait_for_log(const std::string& message, std::chrono::milliseconds limit) {
  return wait_until_output(
      [&](const std::string& output) { return has_log_message(output, message); }, limit);
}

bool AppProcess::wait_for_output(const std::string& text, std::chrono::milliseconds limit) {
  return wait_until_output(
      [&](const std::string& output) { return output.find(text) != std::string::npos; }, limit);
}

bool AppProcess::wait_until_output(const std::function<bool(const std::string&)>& seen,
                                   std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Watching before the first look, so no write between a look and the wait goes unseen.
  FileDescriptor watch(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (watch.get() < 0 ||
      inotify_add_watch(watch.get(), (outputs_ / "stdout").c_str(), IN_MODIFY) < 0) {
    throw std::runtime_error(std::string("can't watch the output: ") + std::strerror(errno));
  }
  while (true) {
    if (seen(standard_output())) return true;
    // The process may have written between the look above and its end, so its complete output gets
    // a last look.
    if (!running()) return seen(standard_output());
    if (std::chrono::steady_clock::now() >= deadline) return false;
    wait_for_change(watch.get(), deadline);
  }
}

bool has_log_message(const std::string& text, const std::string& message) {
  std::istringstream lines(text);
  // For "probe done" the tail is "] probe done": a line ending in "[tavrin] probe done" matches,
  // one ending in "[tavrin] probe done 2" doesn't.
  const std::string tail = "] " + message;
  for (std::string line; std::getline(lines, line);) {
    if (line.ends_with(tail)) return true;
  }
  return false;
}

}  // namespace tavrin::testing
