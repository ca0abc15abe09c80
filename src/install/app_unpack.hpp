#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "util/extract.hpp"
#include "util/staging.hpp"

namespace tavrin {

// The extractor's arguments that unpack the archive into the folder.
std::vector<std::string> installer_args(const std::filesystem::path& archive,
                                        const std::filesystem::path& target);

// Unpacks the application archive into the folder with the extractor. Only an
// exit code of 0 is success: an extractor ended by a signal has not finished.
Result<void> unpack_application(const Extractor& extractor, const std::filesystem::path& archive,
                                const std::filesystem::path& target);

// The application unpacked and checked, waiting to be put in place.
struct StagedApp {
  StagingFolder folder;
  StagedEntry bundle;  // "{name}.app" and its destination in the applications folder
};

// Unpacks the application archive without changing the applications folder: into a staging
// folder inside the folder's real location (its links resolved), where it must hold "{name}.app"
// (other entries are left out and logged) whose links stay inside it.
Result<StagedApp> stage_app_bundle(const Extractor& extractor, const std::filesystem::path& archive,
                                   const std::filesystem::path& applications_dir,
                                   const std::string& name);

}  // namespace tavrin
