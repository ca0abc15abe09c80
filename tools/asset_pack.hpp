#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace tavrin::tools {

// One file of the page assets and the absolute path it is served under ("/trace.html").
struct AssetSource {
  std::string path;
  std::filesystem::path file;
};

// The MIME type a page asset is served with, from its file name.
std::string_view mime_type_for(std::string_view path);

// Every regular file below each folder, served under its path relative to that folder, plus the
// single files; sorted by served path. The same path from two sources is an error.
Result<std::vector<AssetSource>> collect_assets(const std::vector<std::filesystem::path>& folders,
                                                std::vector<AssetSource> files);

// The bytes as one RFC 7932 stream at the highest quality.
Result<std::string> brotli_compress(std::string_view bytes);

// A C++ string literal holding exactly the text.
std::string cpp_string_literal(std::string_view text);

// The source of a translation unit that defines `tavrin::embedded_assets()` over the assets,
// each stored compressed.
Result<std::string> generate_asset_source(const std::vector<AssetSource>& assets);

}  // namespace tavrin::tools
