/*
 * Checks the embedded asset table against the page build on disk, then the lookup and the
 * decompression on small hand-made tables. The first test needs the built pages and the bridge
 * file at the paths the build defines; the other two depend only on the byte arrays here. The
 * helpers list the table's paths in table order, which the first test relies on to check the
 * sorting too.
 */
#include "shell/asset_store.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace tavrin {
namespace {

// Brotli streams of "hi\n" and of the empty text.
constexpr std::array<unsigned char, 7> kHi = {0x0b, 0x01, 0x80, 0x68, 0x69, 0x0a, 0x03};
constexpr std::array<unsigned char, 1> kEmpty = {0x06};

// Keeps the table's own order; sorting here would hide a table that find_asset can't search.
std::vector<std::string> served_paths() {
  std::vector<std::string> paths;
  for (const auto& asset : embedded_assets()) paths.emplace_back(asset.path);
  return paths;
}

// The served paths with that start and end ("/assets/index-", ".js": the page script).
std::vector<std::string> paths_like(std::string_view head, std::string_view tail) {
  std::vector<std::string> found;
  for (const auto& path : served_paths()) {
    if (path.starts_with(head) && path.ends_with(tail)) found.push_back(path);
  }
  return found;
}

// Compares the table with the build folder in both directions, so a file left out, a stale entry
// or a changed byte fails it.
TEST(AssetStoreTest, TheProgramServesTheBuiltInstallerPageAndTheBridge) {
  // Every file of the page build, unchanged, and the bridge: nothing else.
  const std::filesystem::path dist = TAVRIN_PAGES_DIST_DIR;
  // The bridge is added by hand because its source path is given apart from the build folder.
  std::vector<std::pair<std::string, std::filesystem::path>> files = {
      {"/bridge.js", TAVRIN_BRIDGE_FILE}};
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dist)) {
    if (entry.is_regular_file()) {
      // Turns a file into its served path: blue/error.png below the build folder becomes
      // "/blue/error.png", with forward slashes on every platform.
      files.emplace_back("/" + entry.path().lexically_relative(dist).generic_string(),
                         entry.path());
    }
  }
  // Pairs sort by path first, in the order find_asset's binary search needs. The comparison below
  // therefore also proves that the table is sorted and free of duplicates.
  std::ranges::sort(files);
  std::vector<std::string> expected;
  for (const auto& [path, file] : files) expected.push_back(path);
  // Has to be an ASSERT: the loop below dereferences find_asset's result without a null check,
  // which is sound only when every expected path is in the table.
  ASSERT_EQ(served_paths(), expected);
  for (const auto& [path, file] : files) {
    const auto content = decompress_asset(*find_asset(embedded_assets(), path));
    ASSERT_TRUE(content.has_value()) << content.error().message;
    EXPECT_EQ(*content, testing::read_file(file)) << path;
  }

  // The paths the installer page and the tracer window load, with their types.
  const std::pair<const char*, const char*> named[] = {
      {"/index.html", "text/html"},
      {"/trace.html", "text/html"},
      {"/bridge.js", "text/javascript"},
      {"/blue/error.png", "image/png"},
      {"/blue/succeed.png", "image/png"},
      {"/green/error.png", "image/png"},
      {"/green/succeed.png", "image/png"},
      {"/orange/error.png", "image/png"},
      {"/orange/succeed.png", "image/png"},
      {"/cyan/error.png", "image/png"},
      {"/cyan/succeed.png", "image/png"},
      {"/swiper/slide00.png", "image/png"},
      {"/swiper/slide01.png", "image/png"},
      {"/swiper/slide02.png", "image/png"},
      {"/swiper/slide03.png", "image/png"},
      {"/font/Nunito Sans-Bold600.ttf", "font/ttf"},
      {"/font/Nunito Sans-Bold700.ttf", "font/ttf"},
  };
  for (const auto& [path, type] : named) {
    const auto* asset = find_asset(embedded_assets(), path);
    ASSERT_NE(asset, nullptr) << path;
    EXPECT_EQ(asset->mime_type, type) << path;
  }
  // The built names carry a content fingerprint: one page script, one page style sheet and one
  // sheet per theme.
  const std::pair<const char*, const char*> fingerprinted[] = {
      {"/assets/index-", ".js"},  {"/assets/index-", ".css"},  {"/assets/blue-", ".css"},
      {"/assets/green-", ".css"}, {"/assets/orange-", ".css"}, {"/assets/cyan-", ".css"},
  };
  for (const auto& [head, tail] : fingerprinted) {
    // Zero would mean a missing file, and two would mean that an older fingerprint is still
    // embedded.
    EXPECT_EQ(paths_like(head, tail).size(), 1u) << head << "*" << tail;
  }

  // The page loads its script and style sheet from the table.
  const auto page = decompress_asset(*find_asset(embedded_assets(), "/index.html"));
  ASSERT_TRUE(page.has_value());
  // The first two entries are the page's script and style sheet; the theme sheets are not looked
  // for in the page.
  for (const auto& [head, tail] : {fingerprinted[0], fingerprinted[1]}) {
    const auto built = paths_like(head, tail);
    ASSERT_EQ(built.size(), 1u);
    // The surrounding quotes make the whole path match, not just a part of a longer one.
    EXPECT_NE(page->find("\"" + built[0] + "\""), std::string::npos) << built[0];
  }
}

TEST(AssetStoreTest, FindsOnlyExactPaths) {
  // Must be written in sorted order, since find_asset searches by halves.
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
  // Near misses on each side of the entries. "/zzz" sorts behind all of them, so the search ends
  // at the table's end; "" lands on "/a.txt", which the equality check then rejects.
  for (const char* path :
       {"", "/", "/b", "/b/", "a.txt", "/A.txt", "/a.txt/", "/index.htm", "/zzz"}) {
    EXPECT_EQ(find_asset(table, path), nullptr) << path;
  }
}

TEST(AssetStoreTest, DecompressesAndChecksTheRecordedSize) {
  // The "?" stands in for a failure and equals neither expected text, so an error can't pass as
  // content.
  EXPECT_EQ(decompress_asset({"/hi", "text/plain", kHi, 3}).value_or("?"), "hi\n");
  EXPECT_EQ(decompress_asset({"/empty", "text/plain", kEmpty, 0}).value_or("?"), "");

  const std::array<unsigned char, 4> garbage = {0xff, 0x00, 0x12, 0x34};
  // The stream holds 3 bytes. A recorded size of 2 gives a buffer of 3, so it decodes fully and
  // fails on 3 != 2; a size of 4 fails on 3 != 4. The cut stream ends before it is complete, so
  // the decoder itself refuses it.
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
