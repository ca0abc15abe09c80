#pragma once

#include <filesystem>
#include <string>

#include "core/error.hpp"

namespace tavrin {

// The whole file as one gzip stream (deflate level 6; header without a file name, with
// modification time 0 and operating system 255). Open, read and compress failures are errors.
Result<std::string> compress_file_to_bytes(const std::filesystem::path& path);

}  // namespace tavrin
