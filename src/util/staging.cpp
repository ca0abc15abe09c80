#include "util/staging.hpp"

#include <stdlib.h>

#include <cerrno>
#include <system_error>

namespace tavrin {
namespace {

std::string staging_prefix(std::string_view stem) {
  std::string prefix(".");
  prefix.append(stem);
  prefix.append(".installing-");
  return prefix;
}

Result<void> rename_entry(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code error;
  std::filesystem::rename(from, to, error);
  if (error) return fail(os_error_text(error.value()));
  return {};
}

}  // namespace

bool entry_exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

Result<StagingFolder> StagingFolder::create(const std::filesystem::path& parent,
                                            std::string_view stem) {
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
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

Result<void> Placement::put(const std::filesystem::path& from,
                            const std::filesystem::path& destination, bool* replaced) {
  Move move{from, destination, {}};
  if (entry_exists(destination)) {
    std::error_code error;
    std::filesystem::create_directories(aside_, error);
    if (error) return fail(os_error_text(error.value()));
    move.aside = aside_ / std::to_string(moves_.size());
    if (auto moved = rename_entry(destination, move.aside); !moved) return moved;
  }
  if (auto placed = rename_entry(from, destination); !placed) {
    if (!move.aside.empty()) static_cast<void>(rename_entry(move.aside, destination));
    return placed;
  }
  if (replaced != nullptr) *replaced = !move.aside.empty();
  moves_.push_back(std::move(move));
  return {};
}

void Placement::undo() {
  for (auto it = moves_.rbegin(); it != moves_.rend(); ++it) {
    static_cast<void>(rename_entry(it->destination, it->from));
    if (!it->aside.empty()) static_cast<void>(rename_entry(it->aside, it->destination));
  }
  moves_.clear();
}

}  // namespace tavrin
