#pragma once

#include <webkit2/webkit2.h>

#include <span>

#include "shell/embedded_asset.hpp"

namespace tavrin {

// Serves the assets under the asset scheme in the context, decompressed, with their MIME types;
// any other path gets a 404. The scheme counts as secure and CORS-enabled, so module scripts
// load from it.
void register_asset_scheme(WebKitWebContext* context, std::span<const EmbeddedAsset> assets);

}  // namespace tavrin
