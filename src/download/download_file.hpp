#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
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
// ranged parts, sending (name, bytes so far) after every chunk. Gives the file's path only when
// this download created the file and every part ended whole (its last byte written, or with an
// unknown size its body ended normally); otherwise "download error", the reason in the log. An
// unusable Content-Length (not one plain number, or two that differ) fails after the probe.
Result<std::string> download_file(const std::string& name, const std::string& url,
                                  const std::filesystem::path& directory, const HttpClient& client,
                                  const HeaderList& headers, Sender<ProgressMessage> progress);

// Creates the target file and runs the parts of the plan for `total` bytes (nullopt: unknown) at
// once. Fails with the reason when the file can't be created or any part failed.
Result<void> download_file_concurrent(std::string url, HeaderList headers,
                                      std::filesystem::path target, HttpClient client,
                                      Sender<std::uint64_t> part_queue,
                                      std::optional<std::uint64_t> total);

}  // namespace tavrin
