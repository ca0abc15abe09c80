#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "util/entry_removal.hpp"
#include "util/extract.hpp"

namespace tavrin {

// An older copy of the application elsewhere, and how it is deleted.
struct OldBundle {
  std::filesystem::path path;
  EntryRemover remover = remove_entry;
};

// The extractor's arguments that unpack the archive into the folder.
std::vector<std::string> installer_args(const std::filesystem::path& archive,
                                        const std::filesystem::path& target);

// Unpacks the application archive into the folder with the extractor. Only an
// exit code of 0 is success: an extractor ended by a signal has not finished.
Result<void> unpack_application(const Extractor& extractor, const std::filesystem::path& archive,
                                const std::filesystem::path& target);

// Installs "{name}.app" from the archive into the applications folder without ever leaving a
// half-written or mixed bundle: the archive unpacks into a staging folder beside the destination,
// must hold "{name}.app" (other entries are left out and logged), then the older copy elsewhere
// (`old`) is removed and the bundle replaces the earlier one by renames; the earlier one is
// deleted after. Any failure leaves the earlier bundle exactly as it was.
Result<void> install_app_bundle(const Extractor& extractor, const std::filesystem::path& archive,
                                const std::filesystem::path& applications_dir,
                                const std::string& name, const OldBundle& old);

}  // namespace tavrin
