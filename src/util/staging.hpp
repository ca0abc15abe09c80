#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.hpp"

namespace tavrin {

// A fresh folder "{parent}/.{stem}.installing-XXXXXX" where archives unpack before anything is
// put in place: beside the destination, so placing is a rename on one file system, and under a
// hidden name no one takes for the application. Removed with its content when the object ends.
class StagingFolder {
 public:
  static Result<StagingFolder> create(const std::filesystem::path& parent, std::string_view stem);
  // Folders of earlier runs that were killed before they could remove theirs.
  static void remove_stale(const std::filesystem::path& parent, std::string_view stem);

  StagingFolder(StagingFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  StagingFolder& operator=(StagingFolder&&) = delete;
  StagingFolder(const StagingFolder&) = delete;
  ~StagingFolder();

  const std::filesystem::path& path() const { return path_; }
  // Leaves the folder on disk when the object ends: a journal still needs what it holds.
  void keep() { path_.clear(); }

 private:
  explicit StagingFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// An unpacked entry waiting in a staging folder, and the path it is to take.
struct StagedEntry {
  std::filesystem::path staged;
  std::filesystem::path destination;
};

// Whether anything is at the path, a dangling link included.
bool entry_exists(const std::filesystem::path& path);

// The folder with every link in its path resolved (as far as it exists): the place a staging
// folder must be beside for renames into it to stay on one file system.
std::filesystem::path real_folder(const std::filesystem::path& folder);

// A path in `parent` under a staging name that nothing has yet, for an entry moved there by
// itself: making a folder first may need rights that only the move gets (as administrator).
std::filesystem::path unused_staging_path(const std::filesystem::path& parent,
                                          std::string_view stem);

// Whether the name is one StagingFolder::create gives.
bool is_staging_name(std::string_view name);

}  // namespace tavrin
