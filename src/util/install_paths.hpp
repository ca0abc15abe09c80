#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tavrin {

// The installer's own bundle identifier, "{appId}.installer": its log folder's name and the name
// the report service knows it by.
std::string installer_bundle_id(std::string_view app_id);

// Where the files of one application's installation live for one user, from the home folder,
// the application's name and its id. The one place these paths are made.
class InstallPaths {
 public:
  InstallPaths(std::filesystem::path home, std::string name, std::string app_id);
  // For the user running the program (HOME, else the password database).
  static InstallPaths of_user(std::string name, std::string app_id);

  // "{home}/Applications"; an unknown home gives "/Applications".
  std::filesystem::path user_applications() const;
  std::filesystem::path user_bundle() const;  // "{name}.app" in the user's applications
  static std::filesystem::path system_applications() { return "/Applications"; }

  // "{home}/Library/Application Support/{name}"; fails without a home folder.
  Result<std::filesystem::path> app_data() const;
  Result<std::filesystem::path> components() const;  // "{app data}/{appId}"
  Result<std::filesystem::path> cache() const;       // "{app data}/installer-cache"
  // "{home}/Library/Logs/{appId}.installer/{name} Installer.log".
  std::filesystem::path log_file() const;

 private:
  std::filesystem::path home_;
  std::string name_;
  std::string app_id_;
};

}  // namespace tavrin
