/*
 * Writes trust states to a temporary folder and reads them back, then puts broken content or a
 * link in the file's place and checks which error comes out.
 */
#include "install/trust_state.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tavrin {
namespace {

using testing::TempDir;
using testing::write_file;

// A failed read fails the running test and then counts as no state, so callers can compare plain
// values.
std::optional<TrustState> read(const std::filesystem::path& file) {
  auto state = read_trust_state(file);
  EXPECT_TRUE(state.has_value()) << state.error().message;
  return state.value_or(std::nullopt);
}

TEST(TrustState, WhatIsWrittenIsReadBack) {
  TempDir dir;
  const auto file = dir / kTrustStateFile;
  EXPECT_EQ(read(file), std::nullopt);
  ASSERT_TRUE(write_trust_state(file, {"2.0.0-β", 1700000000}).has_value());
  EXPECT_EQ(read(file), std::optional(TrustState{"2.0.0-β", 1700000000}));
  ASSERT_TRUE(write_trust_state(file, {"2.1.0", 1800000000}).has_value());
  EXPECT_EQ(read(file), std::optional(TrustState{"2.1.0", 1800000000}));
}

TEST(TrustState, AnythingElseInItsPlaceIsAnError) {
  TempDir dir;
  const auto file = dir / kTrustStateFile;
  const std::string damaged = "the trust state " + file.string() + " is damaged";
  // The texts reach different checks: no JSON, a missing key, a value of the wrong type, and an
  // array in place of the object.
  for (const std::string text : {"", "not json", "{}", R"({"version": "2.0.0"})",
                                 R"({"version": "2.0.0", "timestamp": "1"})",
                                 R"({"version": 2, "timestamp": 1})", R"(["2.0.0", 1])"}) {
    SCOPED_TRACE(text);
    write_file(file, text);
    const auto state = read_trust_state(file);
    ASSERT_FALSE(state.has_value());
    EXPECT_EQ(state.error().message, damaged);
  }
  // A link is never followed: whoever placed it could point it at any state.
  write_file(dir / "elsewhere.json", R"({"version": "2.0.0", "timestamp": 1})");
  // The link's target holds a valid state, so only the link can cause the error. The old file goes
  // first because create_symlink fails on an existing path.
  std::filesystem::remove(file);
  std::filesystem::create_symlink(dir / "elsewhere.json", file);
  const auto linked = read_trust_state(file);
  ASSERT_FALSE(linked.has_value());
  EXPECT_TRUE(
      linked.error().message.starts_with("the trust state " + file.string() + " can't be read: "))
      << linked.error().message;
}

}  // namespace
}  // namespace tavrin
