#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/shell.hpp"

namespace tavrin {

// The extractor's arguments that unpack the archive into "{home}/Applications/".
std::vector<std::string> installer_args(const std::filesystem::path& archive,
                                        const std::filesystem::path& home);

// Unpacks the application archive into the user's applications folder with the extractor beside
// the program. Only an exit code of 0 is success: an extractor ended by a signal has not finished.
Result<void> unpack_application(const Shell& shell, const std::filesystem::path& archive,
                                const std::filesystem::path& home);

}  // namespace tavrin
