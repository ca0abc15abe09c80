#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tavrin {

// The whole file, or `too_large` as the error once it holds more than `limit` bytes (reading
// stops there). Errors of the system come as os_error_text.
Result<std::string> read_file_bounded(const std::filesystem::path& path, std::size_t limit,
                                      std::string_view too_large);

// The same for a file others may have put in place: a symbolic link at the path is not followed
// and anything but a regular file (a FIFO that would never answer, a device) is refused unread.
Result<std::string> read_regular_file_bounded(const std::filesystem::path& path, std::size_t limit,
                                              std::string_view too_large);

}  // namespace tavrin
