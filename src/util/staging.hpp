#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

 private:
  explicit StagingFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// Puts unpacked entries in place by renames. An entry already at a destination is moved into
// the aside folder first (renaming over a non-empty folder is not possible); until commit, undo
// puts every earlier entry back as it was.
class Placement {
 public:
  explicit Placement(std::filesystem::path aside) : aside_(std::move(aside)) {}
  Placement(const Placement&) = delete;
  Placement& operator=(const Placement&) = delete;
  ~Placement() { undo(); }

  // Moves `from` to `destination`; `replaced` tells whether an earlier entry was moved aside.
  Result<void> put(const std::filesystem::path& from, const std::filesystem::path& destination,
                   bool* replaced = nullptr);
  void undo();
  // Keeps what was placed; the earlier entries stay in the aside folder for its owner to remove.
  void commit() { moves_.clear(); }

 private:
  struct Move {
    std::filesystem::path from;
    std::filesystem::path destination;
    std::filesystem::path aside;  // empty: nothing was at the destination
  };
  std::filesystem::path aside_;
  std::vector<Move> moves_;
};

// Whether anything is at the path, a dangling link included.
bool entry_exists(const std::filesystem::path& path);

}  // namespace tavrin
