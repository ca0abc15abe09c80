/*
 * Keeps completed feeds by address behind one mutex; a lookup hands out a copy made under the
 * lock, so a later store can't change what a caller already holds.
 */
#include "parser/config_map.hpp"

namespace tavrin {

ConfigMap& CONFIG_MAP = *new ConfigMap();

std::optional<Config> ConfigMap::get(std::string_view url) const {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(url);
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

void ConfigMap::store(std::string url, Config config) {
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(std::move(url), std::move(config));
}

std::size_t ConfigMap::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace tavrin
