#include "shell/asset_store.hpp"

#include <brotli/decode.h>
#include <fmt/core.h>

#include <algorithm>

namespace tavrin {

const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> assets, std::string_view path) {
  const auto found = std::ranges::lower_bound(assets, path, {}, &EmbeddedAsset::path);
  if (found == assets.end() || found->path != path) return nullptr;
  return &*found;
}

Result<std::string> decompress_asset(const EmbeddedAsset& asset) {
  // One byte more than expected, so a stream that holds more than the recorded size is caught.
  std::string content(asset.size + 1, '\0');
  std::size_t size = content.size();
  const auto result = BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &size,
                                              reinterpret_cast<uint8_t*>(content.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset.size) {
    return fail(fmt::format("asset {} is damaged", asset.path));
  }
  content.resize(size);
  return content;
}

}  // namespace tavrin
