// Preloaded into the installer by tests: appends a line for each successful fsync ("fsync\t{path}",
// the file's or folder's path) and rename ("rename\t{from}\t{to}") to the file that
// RECORD_FLUSHES names, in the order they happened, so a test can check what reached the drive
// before what. The installer's children (the web processes, the extractor) don't inherit it.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace {

int record_fd = -1;

__attribute__((constructor)) void set_up() {
  if (const char* path = std::getenv("RECORD_FLUSHES")) {
    record_fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  }
  ::unsetenv("LD_PRELOAD");
}

// One write per line: with O_APPEND, lines of several threads don't mix.
void record(const std::string& line) {
  if (record_fd >= 0) static_cast<void>(::write(record_fd, line.data(), line.size()));
}

}  // namespace

extern "C" int fsync(int fd) {
  using Fsync = int (*)(int);
  static const auto real = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
  const int result = real(fd);
  if (result == 0) {
    char path[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), path, sizeof path);
    if (length > 0) record("fsync\t" + std::string(path, static_cast<std::size_t>(length)) + "\n");
  }
  return result;
}

extern "C" int rename(const char* from, const char* to) {
  using Rename = int (*)(const char*, const char*);
  static const auto real = reinterpret_cast<Rename>(::dlsym(RTLD_NEXT, "rename"));
  const int result = real(from, to);
  if (result == 0) record(std::string("rename\t") + from + "\t" + to + "\n");
  return result;
}
