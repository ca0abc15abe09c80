#pragma once

#include <cstdint>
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
  std::vector<Component> componments;

  bool operator==(const Config&) const = default;
};

inline constexpr std::string_view kInstallerRole = "installer";

}  // namespace tavrin
