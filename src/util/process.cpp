/*
 * Runs a child process without a shell, collects both of its output streams and waits for it to
 * end. Pipes are made first, the child is spawned with its streams redirected, the parent closes
 * its write ends, drains the pipes and only then waits. That order matters: waiting before
 * draining could hang on a full pipe. Fd and FileActions release what they hold on each return
 * path. Two helpers turn output and exit code into log text.
 */
#include "util/process.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

extern char** environ;

namespace tavrin {
namespace {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    // Taking the value out of other first makes self-assignment harmless: fd_ is then already -1,
    // so reset closes nothing and puts the same descriptor back.
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

Result<Pipe> make_pipe() {
  // Close-on-exec so that children started by other threads don't inherit our ends.
  std::array<int, 2> fds{};
  if (pipe2(fds.data(), O_CLOEXEC) != 0) return fail(os_error_text(errno));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// Reads both pipes until each reaches its end, so neither can fill up and stall the child.
void drain(Fd& out, Fd& err, std::string& out_text, std::string& err_text) {
  std::array<pollfd, 2> fds{pollfd{out.get(), POLLIN, 0}, pollfd{err.get(), POLLIN, 0}};
  std::array<std::string*, 2> targets{&out_text, &err_text};
  std::array<char, 8192> buffer{};
  int open = 2;
  while (open > 0) {
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      // poll skips entries with a negative descriptor, which is how a finished pipe is dropped.
      // Any event leads to a read, since a hang-up shows as a read of 0 bytes.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (n > 0) {
        targets[i]->append(buffer.data(), static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace

Result<ProcessOutput> run_process(const std::filesystem::path& program,
                                  const std::vector<std::string>& args) {
  auto out = make_pipe();
  if (!out) return std::unexpected(out.error());
  auto err = make_pipe();
  if (!err) return std::unexpected(err.error());

  FileActions actions;
  posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The duplicates made in the child do not carry the close-on-exec flag, so they outlive the exec
  // while the original ends are closed by it.
  posix_spawn_file_actions_adddup2(actions.get(), out->write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(actions.get(), err->write.get(), STDERR_FILENO);

  std::vector<std::string> argv_text;
  argv_text.reserve(args.size() + 1);
  argv_text.push_back(program.string());
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Points into argv_text, so that vector must be complete by now and stay unchanged until the
  // spawn.
  for (auto& each : argv_text) argv.push_back(each.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  // A name without a slash is searched for in PATH. The error comes back as the return value, not
  // through errno.
  const int spawned =
      posix_spawnp(&pid, argv_text[0].c_str(), actions.get(), nullptr, argv.data(), environ);
  if (spawned != 0) return fail(os_error_text(spawned));
  // While the parent holds a write end, the pipe never reports its end and drain would not return.
  out->write.reset();
  err->write.reset();

  ProcessOutput result;
  drain(out->read, err->read, result.standard_output, result.standard_error);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(os_error_text(errno));
  }
  // Only a normal exit sets the code; after a signal it keeps its initial state.
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

std::string output_excerpt(std::string_view output, std::size_t limit) {
  // Trailing line ends say nothing and would end the log line with a break.
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) {
    output.remove_suffix(1);
  }
  if (output.size() <= limit) return std::string(output);
  // Counts bytes, not characters, and the ellipsis comes on top of the limit.
  return "…" + std::string(output.substr(output.size() - limit));
}

std::string exit_code_text(const std::optional<int>& code) {
  return code ? fmt::format("Some({})", *code) : std::string("None");
}

}  // namespace tavrin
