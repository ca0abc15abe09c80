#include "shell/asset_store.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <array>

#include "support/temp_dir.hpp"

namespace tavrin {
namespace {

// Brotli streams of "hi\n" and of the empty text.
constexpr std::array<unsigned char, 7> kHi = {0x0b, 0x01, 0x80, 0x68, 0x69, 0x0a, 0x03};
constexpr std::array<unsigned char, 1> kEmpty = {0x06};

TEST(AssetStoreTest, BuiltInTraceAndTestPagesAreTheFilesOfThePagesFolder) {
  const std::pair<const char*, std::filesystem::path> pages[] = {
      {"/trace.html", std::filesystem::path(TAVRIN_PAGES_DIR) / "public" / "trace.html"},
      {"/index.html", std::filesystem::path(TAVRIN_PAGES_DIR) / "shell-test" / "index.html"},
  };
  for (const auto& [path, file] : pages) {
    const auto* asset = find_asset(embedded_assets(), path);
    ASSERT_NE(asset, nullptr) << path;
    EXPECT_EQ(asset->mime_type, "text/html");
    const auto content = decompress_asset(*asset);
    ASSERT_TRUE(content.has_value()) << content.error().message;
    EXPECT_EQ(*content, testing::read_file(file)) << path;
  }
  const auto* bridge = find_asset(embedded_assets(), "/bridge.js");
  ASSERT_NE(bridge, nullptr);
  EXPECT_EQ(bridge->mime_type, "text/javascript");
}

TEST(AssetStoreTest, FindsOnlyExactPaths) {
  const std::array<EmbeddedAsset, 3> table = {{
      {"/a.txt", "text/plain", kHi, 3},
      {"/b/c.txt", "text/plain", kHi, 3},
      {"/index.html", "text/html", kEmpty, 0},
  }};
  for (const char* path : {"/a.txt", "/b/c.txt", "/index.html"}) {
    const auto* asset = find_asset(table, path);
    ASSERT_NE(asset, nullptr) << path;
    EXPECT_EQ(asset->path, path);
  }
  for (const char* path :
       {"", "/", "/b", "/b/", "a.txt", "/A.txt", "/a.txt/", "/index.htm", "/zzz"}) {
    EXPECT_EQ(find_asset(table, path), nullptr) << path;
  }
}

TEST(AssetStoreTest, DecompressesAndChecksTheRecordedSize) {
  EXPECT_EQ(decompress_asset({"/hi", "text/plain", kHi, 3}).value_or("?"), "hi\n");
  EXPECT_EQ(decompress_asset({"/empty", "text/plain", kEmpty, 0}).value_or("?"), "");

  const std::array<unsigned char, 4> garbage = {0xff, 0x00, 0x12, 0x34};
  const EmbeddedAsset damaged[] = {
      {"/short", "text/plain", kHi, 2},
      {"/long", "text/plain", kHi, 4},
      {"/cut", "text/plain", std::span(kHi).first(4), 3},
      {"/garbage", "text/plain", garbage, 3},
  };
  for (const auto& asset : damaged) {
    const auto content = decompress_asset(asset);
    ASSERT_FALSE(content.has_value()) << asset.path;
    EXPECT_EQ(content.error().message, fmt::format("asset {} is damaged", asset.path));
  }
}

}  // namespace
}  // namespace tavrin
