#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "shell/embedded_asset.hpp"

namespace tavrin {

// The asset served under the path, or null. The table must be sorted by path.
const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> assets, std::string_view path);

// The content of an asset, decompressed.
Result<std::string> decompress_asset(const EmbeddedAsset& asset);

}  // namespace tavrin
