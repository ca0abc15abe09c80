#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

#include "core/channel.hpp"
#include "core/error.hpp"
#include "core/http_client.hpp"

namespace tavrin {

// (label, bytes written so far) for the caller's progress queue.
using ProgressMessage = std::pair<std::string, std::uint64_t>;

inline constexpr std::size_t kPartQueueCapacity = 100;

// Downloads the address into `directory` under the name get_file_name gives, in up to four
// ranged parts, sending (name, bytes so far) after every chunk. Gives the file's path. When the
// server told the size, the file is complete or the download fails with "download error".
Result<std::string> download_file(const std::string& name, const std::string& url,
                                  const std::filesystem::path& directory, const HttpClient& client,
                                  const HeaderList& headers, Sender<ProgressMessage> progress);

// Creates the target file and runs the parts of the plan for `total` bytes at once.
Result<void> download_file_concurrent(std::string url, HeaderList headers,
                                      std::filesystem::path target, HttpClient client,
                                      Sender<std::uint64_t> part_queue, std::uint64_t total);

}  // namespace tavrin
