/*
 * Answers where things are for the running user and program, and manages folders that a step
 * needs. The home folder comes from the environment or the user database; the program's own path
 * comes from the system and is the base for both the bundle's folder and files lying beside the
 * executable. Lookups report failure through an empty path, an empty optional or a Result instead
 * of throwing filesystem errors. FolderLeftAsFound records at construction whether its path was
 * there, and its destructor acts on that record.
 */
#include "util/folders.hpp"

#include <fmt/core.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace tavrin {

std::filesystem::path get_home_path() {
  // An empty HOME counts as unset and falls through to the user database.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system names no limit, so a fixed size stands in.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A return of 0 with a null found means that the user has no entry, so both are tested. The
  // strings of the entry live in buffer, and the returned path copies pw_dir before buffer goes
  // away.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return {};
}

std::optional<std::filesystem::path> current_executable_path() {
#if defined(__APPLE__)
  uint32_t size = 0;
  // Called with size 0 only to learn the length needed, which includes the closing zero byte; the
  // resize below cuts that byte off again.
  _NSGetExecutablePath(nullptr, &size);
  std::string buffer(size, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return std::nullopt;
  buffer.resize(std::char_traits<char>::length(buffer.c_str()));
  std::error_code error;
  auto resolved = std::filesystem::canonical(buffer, error);
  if (error) return std::filesystem::path(buffer);
  return resolved;
#else
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return path;
#endif
}

std::optional<std::filesystem::path> fourth_ancestor(const std::filesystem::path& executable) {
  std::filesystem::path current = executable;
  // Each step checks before it climbs: /Foo.app/Contents/MacOS/foo reaches / on the fourth step
  // and succeeds, while /Contents/MacOS/foo is at / after three and gives nothing.
  for (int step = 0; step < 4; ++step) {
    // The root and a bare name have no parent.
    if (!current.has_relative_path()) return std::nullopt;
    current = current.parent_path();
  }
  return current;
}

std::optional<std::filesystem::path> get_app_bundle_dir() {
  const auto executable = current_executable_path();
  if (!executable) return std::nullopt;
  return fourth_ancestor(*executable);
}

Result<std::filesystem::path> make_dir_exist(std::filesystem::path path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (!error && std::filesystem::exists(status)) return path;
  // Resets error, so what the status call left there does not count. Success is read from error
  // and not from the returned bool, which is false when the folder already exists.
  std::filesystem::create_directories(path, error);
  if (error) {
    return fail(os_error_text(error.value()),
                cause_of_errno(error.value(), fmt::format("can't make {}: {}", path.string(),
                                                          os_error_text(error.value()))));
  }
  return path;
}

Result<std::filesystem::path> locate_beside_executable(std::string_view name) {
  const auto executable = current_executable_path();
  if (!executable) return fail("the program's own executable is unknown");
  // Only joins the path; whether such a file exists is left to the caller.
  return executable->parent_path() / name;
}

FolderLeftAsFound::FolderLeftAsFound(std::filesystem::path path) : path_(std::move(path)) {
  std::error_code error;
  // Looks at the entry itself without following links, so a dangling link counts as existing and
  // is kept.
  const auto status = std::filesystem::symlink_status(path_, error);
  // What can't be looked at is taken as there: it is never removed.
  existed_ = std::filesystem::exists(status) ||
             (error && error != std::make_error_code(std::errc::no_such_file_or_directory));
}

FolderLeftAsFound::~FolderLeftAsFound() {
  if (existed_) return;
  // Passing an error code keeps remove from throwing out of the destructor; a folder that is not
  // empty simply stays.
  std::error_code ignored;
  // Removes only an empty folder: anything put there since stays.
  std::filesystem::remove(path_, ignored);
}

}  // namespace tavrin
