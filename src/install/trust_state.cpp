/*
 * Keeps a version and a timestamp in a small JSON file. Reading separates three results: no file,
 * a valid state, and an error for the rest.
 */
#include "install/trust_state.hpp"

#include <fmt/core.h>

#include <nlohmann/json.hpp>
#include <system_error>

#include "core/atomic_file.hpp"
#include "core/bounded_read.hpp"

namespace tavrin {
namespace {

constexpr std::size_t kMaxStateBytes = 4096;

}  // namespace

Result<std::optional<TrustState>> read_trust_state(const std::filesystem::path& file) {
  std::error_code error;
  // symlink_status looks at a link itself, so a link without a target still counts as present and
  // goes on to the read instead of passing for no state.
  if (!std::filesystem::exists(std::filesystem::symlink_status(file, error))) {
    // A folder that can't be searched also makes exists() false; only the error code tells it from
    // an absent file.
    if (error && error != std::errc::no_such_file_or_directory) {
      return fail(fmt::format("the trust state {} can't be read: {}", file.string(),
                              os_error_text(error.value())));
    }
    return std::nullopt;
  }
  const auto text = read_regular_file_bounded(file, kMaxStateBytes, "larger than 4 KiB");
  if (!text) {
    return fail(
        fmt::format("the trust state {} can't be read: {}", file.string(), text.error().message));
  }
  const auto json = nlohmann::json::parse(*text, nullptr, false);
  // Bad JSON parses to a discarded value here, which is no object. contains() must come before [],
  // because on a const object [] requires the key to exist.
  if (!json.is_object() || !json.contains("version") || !json["version"].is_string() ||
      !json.contains("timestamp") || !json["timestamp"].is_number_integer()) {
    return fail(fmt::format("the trust state {} is damaged", file.string()));
  }
  return TrustState{json["version"].get<std::string>(), json["timestamp"].get<std::int64_t>()};
}

Result<void> write_trust_state(const std::filesystem::path& file, const TrustState& state) {
  const nlohmann::ordered_json json = {{"version", state.version}, {"timestamp", state.timestamp}};
  return write_file_atomically(file, json.dump(2) + "\n");
}

}  // namespace tavrin
