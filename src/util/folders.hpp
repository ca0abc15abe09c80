#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/error.hpp"

namespace tavrin {

// The user's home folder (HOME, else the user database); empty when neither tells.
std::filesystem::path get_home_path();

// The path of the executable with that name lying beside the program's own executable.
Result<std::filesystem::path> locate_beside_executable(std::string_view name);

// The program's own executable, when the system tells it.
std::optional<std::filesystem::path> current_executable_path();

// The fourth ancestor of the path (executable, MacOS, Contents, .app, the bundle's folder).
std::optional<std::filesystem::path> fourth_ancestor(const std::filesystem::path& executable);

// The folder that holds the installer's application bundle.
std::optional<std::filesystem::path> get_app_bundle_dir();

// Makes sure something exists at the path, creating the folder and its parents when nothing
// does; an existing entry of any kind is left alone.
Result<std::filesystem::path> make_dir_exist(std::filesystem::path path);

// A folder that a step may create: unless kept, it is removed at the end of the scope when it did
// not exist at the start and is empty then, so a failed step leaves no folder of its own behind.
class FolderLeftAsFound {
 public:
  explicit FolderLeftAsFound(std::filesystem::path path);
  ~FolderLeftAsFound();
  FolderLeftAsFound(const FolderLeftAsFound&) = delete;
  FolderLeftAsFound& operator=(const FolderLeftAsFound&) = delete;

  void keep() { existed_ = true; }

 private:
  std::filesystem::path path_;
  bool existed_;
};

}  // namespace tavrin
