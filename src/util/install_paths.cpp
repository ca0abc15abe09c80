/*
 * Builds the paths of one application's installation by joining a home folder, a name and an id
 * that are fixed at construction. Nothing here touches the disk except what of_user does to find
 * the home folder. The components and cache folders both derive from app_data, so they fail
 * together with it when the home is unknown.
 */
#include "util/install_paths.hpp"

#include <utility>

#include "core/utf8.hpp"
#include "util/folders.hpp"

namespace tavrin {

InstallPaths::InstallPaths(std::filesystem::path home, std::string name, std::string app_id)
    : home_(std::move(home)), name_(std::move(name)), app_id_(std::move(app_id)) {}

InstallPaths InstallPaths::of_user(std::string name, std::string app_id) {
  // The home is looked up once here; a later change of HOME does not affect the object.
  return InstallPaths(get_home_path(), std::move(name), std::move(app_id));
}

std::filesystem::path InstallPaths::user_applications() const {
  // Joined as text, so an empty home gives "/Applications" rather than a relative path.
  return utf8_lossy(home_.string()) + "/Applications";
}

std::filesystem::path InstallPaths::user_bundle() const {
  return user_applications() / (name_ + ".app");
}

Result<std::filesystem::path> InstallPaths::app_data() const {
  if (home_.empty()) return fail("Could not find app data directory");
  return home_ / "Library" / "Application Support" / name_;
}

Result<std::filesystem::path> InstallPaths::components() const {
  auto data = app_data();
  // Passes the error of app_data on unchanged, so callers see the same message whichever folder
  // they asked for.
  if (!data) return data;
  return *data / app_id_;
}

Result<std::filesystem::path> InstallPaths::cache() const {
  auto data = app_data();
  if (!data) return data;
  return *data / "installer-cache";
}

std::filesystem::path InstallPaths::log_file() const {
  // For home /Users/x, name Foo and id com.foo this gives
  // /Users/x/Library/Logs/com.foo.installer/Foo Installer.log.
  return home_ / "Library" / "Logs" / installer_bundle_id(app_id_) / (name_ + " Installer.log");
}

std::string installer_bundle_id(std::string_view app_id) {
  return std::string(app_id) + ".installer";
}

}  // namespace tavrin
