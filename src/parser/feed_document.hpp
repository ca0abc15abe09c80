#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace tavrin {

// One entry of the feed's `files`; only the first one (the application archive) is used.
struct FileEntry {
  std::string url;
  std::string sha512;
  std::uint64_t size = 0;

  bool operator==(const FileEntry&) const = default;
};

// One separately downloadable component.
struct Component {
  std::string role;
  std::string version;
  std::string url;
  std::string md5;  // 32 characters: MD5 hex; empty: not verified; otherwise SHA-512 Base64
  std::uint64_t size = 0;

  bool operator==(const Component&) const = default;
};

// The feed document `latest-mac.yml`. Once read, `componments` ends with the installer component.
struct Config {
  std::string version;
  std::vector<FileEntry> files;
  std::vector<Component> componments;  // spelt so: it is the feed's own key
  // The timestamp of the signature that vouched for it, in seconds since 1970; none when it was
  // read unsigned.
  std::optional<std::int64_t> signed_at{};

  bool operator==(const Config&) const = default;
};

inline constexpr std::string_view kInstallerRole = "installer";

// Reads a feed document. Every listed key is required (the first missing one in table order is
// named), unknown keys are skipped at every level, any key given twice in one record is
// rejected, `size` takes only a non-negative unquoted integer that fits in 64 bits. A document
// without a `files` entry or with a role that is not a safe file name is rejected too, and so is
// a stream with a second document and any use of an alias (which could stand for gigabytes).
// Errors name the field and its position and show at most a short prefix of a value. A text
// larger than kMaxFeedBytes, one that nests flow collections deeper than kMaxFlowNesting and one
// that makes yaml-cpp read more than kMaxPendingIndicators past its last complete node are
// refused too, so memory stays a small multiple of the text whatever its shape.
Result<Config> read_feed_document(std::string_view text);

// Appends the installer component built from the version and the first `files` entry (which the
// reader guarantees).
void append_installer_component(Config& config);

// A role names a folder that is replaced whole and a file: it must be one plain name (not empty,
// not "." or "..", no "/", no control characters).
bool is_safe_role(std::string_view role);

}  // namespace tavrin
