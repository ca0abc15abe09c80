/*
 * Makes, names and clears the hidden entries where unpacked content waits beside its destination.
 * One helper gives create, remove_stale and unused_staging_path the same prefix, so a later run
 * can find by name what an earlier one left behind. Clear stale folders before creating a new one
 * for the same stem: remove_stale goes by the name and would delete a folder still in use.
 */
#include "util/staging.hpp"

#include <stdlib.h>

#include <cerrno>
#include <random>
#include <system_error>

namespace tavrin {
namespace {

std::string staging_prefix(std::string_view stem) {
  std::string prefix(".");
  prefix.append(stem);
  prefix.append(".installing-");
  return prefix;
}

}  // namespace

bool entry_exists(const std::filesystem::path& path) {
  std::error_code error;
  // symlink_status looks at the link itself; exists(path) would follow it and miss a dangling one.
  return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

Result<StagingFolder> StagingFolder::create(const std::filesystem::path& parent,
                                            std::string_view stem) {
  // mkdtemp overwrites the six X in place, so pattern then holds the name of the folder it made:
  // for the stem "demo", ".demo.installing-" and six characters.
  std::string pattern = (parent / (staging_prefix(stem) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return fail(os_error_text(errno));
  return StagingFolder(pattern);
}

void StagingFolder::remove_stale(const std::filesystem::path& parent, std::string_view stem) {
  const std::string prefix = staging_prefix(stem);
  std::error_code error;
  for (std::filesystem::directory_iterator it(parent, error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().filename().string().starts_with(prefix)) {
      std::error_code ignored;
      std::filesystem::remove_all(it->path(), ignored);
    }
  }
}

StagingFolder::~StagingFolder() {
  // Empty after a move or keep(): the folder is then no longer this object's to remove.
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path real_folder(const std::filesystem::path& folder) {
  std::error_code error;
  auto real = std::filesystem::weakly_canonical(folder, error);
  return error ? folder : real;
}

std::filesystem::path unused_staging_path(const std::filesystem::path& parent,
                                          std::string_view stem) {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  constexpr std::string_view kLetters =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::filesystem::path path;
  do {
    std::string name = staging_prefix(stem);
    // Six characters, as mkdtemp fills in, so remove_stale and is_staging_name recognise these
    // names too.
    for (int i = 0; i < 6; ++i) name += kLetters[generator() % kLetters.size()];
    path = parent / name;
  } while (entry_exists(path));
  return path;
}

bool is_staging_name(std::string_view name) {
  return name.starts_with('.') && name.find(".installing-") != std::string_view::npos;
}

}  // namespace tavrin
