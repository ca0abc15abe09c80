#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "parser/feed_document.hpp"

namespace tavrin {

// Completed feeds by the exact first address they were read from. The lock is held for one
// lookup or one store only, never while a feed is fetched.
class ConfigMap {
 public:
  std::optional<Config> get(std::string_view url) const;
  // Replaces an earlier entry under the same address.
  void store(std::string url, Config config);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Config, std::less<>> entries_;
};

// The process-wide feed cache; it starts empty, is never emptied and never destroyed (component
// downloads left running may use it while the process exits).
extern ConfigMap& CONFIG_MAP;

}  // namespace tavrin
