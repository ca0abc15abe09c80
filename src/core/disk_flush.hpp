#pragma once

#include <filesystem>

#include "core/error.hpp"

namespace tavrin {

// Writes the file's bytes through to the drive: on systems whose fsync stops at the drive's own
// cache (macOS), F_FULLFSYNC. 0 or -1 with errno, like fsync.
int flush_descriptor(int fd);

// The folder's entries (a rename or a new name in it) reach the drive.
Result<void> flush_folder(const std::filesystem::path& folder);

// Every file and folder below `root`, and `root` itself, reach the drive: what a power cut right
// after a rename must not lose. Links are not followed.
Result<void> flush_tree(const std::filesystem::path& root);

}  // namespace tavrin
