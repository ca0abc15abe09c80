#pragma once

#include <string>

namespace tavrin {

// The product identity of one installation request, as the page sends it to `install`.
struct AppInfo {
  std::string business;  // first path segment of the online feed
  std::string product;   // second path segment
  std::string name;      // display name: data folder, "{name}.app", the installer's log file
  std::string appId;     // component folder and log folder "{appId}.installer"
  std::string brand;     // third path segment
  std::string feedUrl;   // "http…" URL or a local file path

  bool operator==(const AppInfo&) const = default;
};

}  // namespace tavrin
