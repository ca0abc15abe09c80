// Preloaded into the installer by tests: after the KILL_AFTER_RENAME-th successful rename that
// involves a staging folder (a name with ".installing-"), the process kills itself, so a test can
// stop an installation right after each move of its commit in turn. The installer's children
// (the web processes, the extractor) don't inherit it.
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>

namespace {

std::atomic<long> renames_left{-1};

bool involves_staging(const char* from, const char* to) {
  return std::strstr(from, ".installing-") != nullptr || std::strstr(to, ".installing-") != nullptr;
}

__attribute__((constructor)) void set_up() {
  if (const char* limit = std::getenv("KILL_AFTER_RENAME")) renames_left = std::atol(limit);
  ::unsetenv("LD_PRELOAD");
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
  using Rename = int (*)(const char*, const char*);
  static const auto real = reinterpret_cast<Rename>(::dlsym(RTLD_NEXT, "rename"));
  const int result = real(from, to);
  if (result == 0 && involves_staging(from, to) && renames_left.fetch_sub(1) == 1) {
    ::raise(SIGKILL);
  }
  return result;
}
