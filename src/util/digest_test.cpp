/*
 * Compares calc_md5 and calc_sha512 with known digests in both text forms, and checks the error
 * text for paths that can't be read as files. Each case is written to a temporary file first, so
 * the reading loop is tested along with the hashing and the encoding.
 */
#include "util/digest.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tavrin {
namespace {

using testing::TempDir;
using testing::write_file;

std::string pattern_bytes(std::size_t n) {
  std::string bytes(n, '\0');
  // The period of 251 does not divide the 8192-byte block: byte 8192 is 160 while byte 0 is 0.
  // Blocks therefore differ, and a repeated or swapped one would change the digest.
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

TEST(Digest, Md5AndSha512InHexAndPaddedBase64) {
  struct Case {
    std::string content;
    std::string md5_hex, md5_base64, sha512_hex, sha512_base64;
  };
  // 20000 bytes span several 8192-byte blocks and end in a partial one.
  const std::vector<Case> cases = {
      {"", "d41d8cd98f00b204e9800998ecf8427e", "1B2M2Y8AsgTpgAmY7PhCfg==",
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877"
       "eec2f63b931bd47417a81a538327af927da3e",
       "z4PhNX7vuL3xVChQ1m2AB9Yg5AULVxXcg/SpIdNs6c5H0NE8XYXysP+DGNKHfuwvY7kxvUdBeoGlODJ6+SfaPg=="},
      {"abc", "900150983cd24fb0d6963f7d28e17f72", "kAFQmDzST7DWlj99KOF/cg==",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3f"
       "eebbd454d4423643ce80e2a9ac94fa54ca49f",
       "3a81oZNherrMQXNJriBBMRLm+k6JqX6iCp7u5ktV05ohkpkqJ0/BqDa6PCOj/uu9RU1EI2Q86A4qmslPpUyknw=="},
      {pattern_bytes(20000), "c968d3e881d1ec95343a421fe3e79a1a", "yWjT6IHR7JU0OkIf4+eaGg==",
       "654c1b4f6ba606d0af75799531862053ef3a506733bf758fe5508c00b92eb6a4c4fe61a993c1b60a8a836cbf196"
       "6"
       "9a0ea02a602af3d63da9fbaaa2fc2d81b2f0",
       "ZUwbT2umBtCvdXmVMYYgU+86UGczv3WP5VCMALkutqTE/mGpk8G2CoqDbL8ZZpoOoCpgKvPWPan7qqL8LYGy8A=="},
  };
  TempDir dir;
  for (const auto& c : cases) {
    // The same name serves every case, which relies on write_file replacing the earlier content.
    const auto file = dir / "f";
    write_file(file, c.content);
    // A result that holds an error is unequal to any string, so a failed read fails here without a
    // check of its own.
    EXPECT_EQ(calc_md5(file, DigestText::Hex), c.md5_hex);
    EXPECT_EQ(calc_md5(file, DigestText::Base64), c.md5_base64);
    EXPECT_EQ(calc_sha512(file, DigestText::Hex), c.sha512_hex);
    EXPECT_EQ(calc_sha512(file, DigestText::Base64), c.sha512_base64);
  }
}

TEST(Digest, AMissingFileOrAFolderIsAnIoError) {
  TempDir dir;
  auto missing = calc_md5(dir / "missing", DigestText::Hex);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
  // A folder may be refused on opening or only at the first read; digest_file reports the system's
  // error in both places.
  auto folder = calc_sha512(dir.path(), DigestText::Base64);
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().message, "Is a directory (os error 21)");
}

}  // namespace
}  // namespace tavrin
