#pragma once

#include <filesystem>

#include "core/error.hpp"
#include "core/shell.hpp"

namespace tavrin {

// Unpacks a 7z or ZIP archive (told by its first four bytes) into the target folder with the
// extractor beside the program; any other file fails with "Unknown file format.".
Result<void> extract_with_progress(const Shell& shell, const std::filesystem::path& archive,
                                   const std::filesystem::path& target);

// Runs "7z x -y {archive} -o{target}". Only an exit code of 0 is success.
Result<void> extract_7z_with_progress(const Shell& shell, const std::filesystem::path& archive,
                                      const std::filesystem::path& target);

}  // namespace tavrin
