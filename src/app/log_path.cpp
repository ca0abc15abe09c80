/*
 * Builds the path only: neither the folders nor the log file are created or checked here.
 */
#include "app/log_path.hpp"

#include <string>

#include "core/build_settings.hpp"
#include "util/folders.hpp"

namespace tavrin {

std::filesystem::path installer_log_path() {
  return get_home_path() / "Library" / "Logs" / settings::kBundleId /
         (std::string(settings::kProductName) + ".log");
}

}  // namespace tavrin
