/*
 * Checks the asset packer piece by piece: MIME lookup, file collection, Brotli compression,
 * literal escaping and the failure path of source generation. Tests that need files build them in
 * a TempDir of their own, and compressed output is checked by decoding it with the Brotli library,
 * not by comparing packed bytes.
 */
#include "tools/asset_pack.hpp"

#include <brotli/decode.h>
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tavrin::tools {
namespace {

using testing::TempDir;
using testing::write_file;

// `size` is the expected length and caps the output: the decoder gets that much room and puts the
// count it wrote in out_size. Packed data that unpacks to more fails the EXPECT.
std::string brotli_decompress(const std::string& packed, std::size_t size) {
  std::string out(size, '\0');
  std::size_t out_size = out.size();
  const auto result =
      BrotliDecoderDecompress(packed.size(), reinterpret_cast<const uint8_t*>(packed.data()),
                              &out_size, reinterpret_cast<uint8_t*>(out.data()));
  EXPECT_EQ(result, BROTLI_DECODER_RESULT_SUCCESS);
  out.resize(out_size);
  return out;
}

// The extension matches in any case (.WOFF2) and comes from the last path component, so
// /dir.js/file has none; an unknown or absent one gives application/octet-stream.
TEST(MimeTypeTest, FollowsTheExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-BzVR1e94.js", "text/javascript"},
      {"/assets/index-HzD6fEM8.css", "text/css"},
      {"/blue/error.png", "image/png"},
      {"/font/Nunito Sans-Bold600.ttf", "font/ttf"},
      {"/font/x.WOFF2", "font/woff2"},
      {"/logo.svg", "image/svg+xml"},
      {"/data.json", "application/json"},
      {"/LICENSE", "application/octet-stream"},
      {"/archive.7z", "application/octet-stream"},
      {"/dir.js/file", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(mime_type_for(path), type) << path;
}

// The folder's own name drops out of the served path, and the order runs across both folders and
// the single file.
TEST(CollectAssetsTest, ServesFilesUnderTheirPathInTheirFolderSorted) {
  TempDir pages;
  write_file(pages / "a" / "trace.html", "t");
  write_file(pages / "a" / "font" / "Nunito Sans-Bold600.ttf", "f");
  write_file(pages / "b" / "index.html", "i");
  write_file(pages / "bridge.js", "b");

  const auto assets =
      collect_assets({pages / "a", pages / "b"}, {{"/bridge.js", pages / "bridge.js"}});
  ASSERT_TRUE(assets.has_value()) << assets.error().message;
  std::vector<std::pair<std::string, std::filesystem::path>> got;
  for (const auto& asset : *assets) got.emplace_back(asset.path, asset.file);
  const std::vector<std::pair<std::string, std::filesystem::path>> expected = {
      {"/bridge.js", pages / "bridge.js"},
      {"/font/Nunito Sans-Bold600.ttf", pages / "a" / "font" / "Nunito Sans-Bold600.ttf"},
      {"/index.html", pages / "b" / "index.html"},
      {"/trace.html", pages / "a" / "trace.html"},
  };
  EXPECT_EQ(got, expected);
}

TEST(CollectAssetsTest, RefusesAPathGivenTwiceOrAMissingFolder) {
  TempDir pages;
  write_file(pages / "a" / "index.html", "1");
  write_file(pages / "b" / "index.html", "2");
  const auto twice = collect_assets({pages / "a", pages / "b"}, {});
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().message, "asset /index.html given twice");
  EXPECT_FALSE(collect_assets({pages / "missing"}, {}).has_value());
}

TEST(BrotliCompressTest, RoundTrips) {
  std::string binary;
  // 7919 is odd, so every 256 steps run through all 256 byte values, zero included; the largest
  // product, 69999 * 7919 = 554322081, fits a 32-bit int.
  for (int i = 0; i < 70000; ++i) binary += static_cast<char>((i * 7919) % 256);
  for (const std::string& text : {std::string(), std::string("<h1>hi</h1>"), binary}) {
    const auto packed = brotli_compress(text);
    ASSERT_TRUE(packed.has_value());
    EXPECT_EQ(brotli_decompress(*packed, text.size()), text);
  }
}

// An octal escape ends after three digits, so in \0121 the final 1 stays a character of its own; a
// hex escape would swallow hex digits that follow.
TEST(CppStringLiteralTest, EscapesWhatACompilerWouldReadDifferently) {
  const std::pair<std::string, std::string> cases[] = {
      {"/font/Nunito Sans-Bold600.ttf", R"("/font/Nunito Sans-Bold600.ttf")"},
      {R"(a"b\c)", R"("a\"b\\c")"},
      {"\n1", R"("\0121")"},
      {"\xc3\xa9", R"("\303\251")"},
  };
  for (const auto& [text, literal] : cases) EXPECT_EQ(cpp_string_literal(text), literal);
}

TEST(GenerateAssetSourceTest, FailsOnAnUnreadableFile) {
  TempDir pages;
  const auto source = generate_asset_source({{"/gone.html", pages / "gone.html"}});
  ASSERT_FALSE(source.has_value());
  EXPECT_NE(source.error().message.find("gone.html"), std::string::npos);
}

}  // namespace
}  // namespace tavrin::tools
