/*
 * Feeds whole trusted comments to read_feed_claims and compares either the complete claims or the
 * exact error text. The table covers reordered and unknown fields, missing and repeated ones, and
 * numbers that can't be read.
 */
#include "parser/trusted_comment.hpp"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

TEST(TrustedComment, ReadsMinisignsFieldsAndNamesWhatIsMissing) {
  // The fixed start and end of the missing-fields error; a case puts the expected names between
  // them, in the order of the field table and not of the comment.
  const std::string lacks = "trusted comment lacks ";
  const std::string hint = " (it must say timestamp:, file:, app:, version:, tab-separated)";
  struct Case {
    std::string comment;
    // Set when the comment must be accepted; otherwise the error below is expected.
    std::optional<FeedClaims> claims;
    std::string error;
  };
  // In the space-separated case there is no tab, so everything after "timestamp:" is one value and
  // only the other three are reported missing; that value's bad number is never reached. The
  // twenty nines are all digits but exceed a signed 64-bit integer, so they fail on range.
  const std::vector<Case> cases = {
      {"timestamp:1700000000\tfile:latest-mac.yml\tapp:com.x\tversion:2.0.0",
       FeedClaims{1700000000, "latest-mac.yml", "com.x", "2.0.0", std::nullopt}, ""},
      // minisign's own "hashed", fields of other names, a value holding ":", any order.
      {"version:2.0.0-rc.1\thashed\tsigner:ci:7\tapp:com.x\tfile:a:b.yml\ttimestamp:0"
       "\texpires:1800000000",
       FeedClaims{0, "a:b.yml", "com.x", "2.0.0-rc.1", 1800000000}, ""},
      // What minisign writes when not told otherwise.
      {"timestamp:1700000000\tfile:latest-mac.yml\thashed", std::nullopt,
       lacks + "app, version" + hint},
      {"release 2.0.0", std::nullopt, lacks + "timestamp, file, app, version" + hint},
      {"", std::nullopt, lacks + "timestamp, file, app, version" + hint},
      // Separated by spaces, the fields run into one value.
      {"timestamp:1 file:f app:a version:1.0.0", std::nullopt, lacks + "file, app, version" + hint},
      {"timestamp:1\tfile:f\tapp:a\tapp:b\tversion:1.0.0", std::nullopt,
       "trusted comment gives app twice"},
      {"timestamp:1\tfile:f\tapp:a\tversion:1.0.0\texpires:1\texpires:2", std::nullopt,
       "trusted comment gives expires twice"},
      {"timestamp:-1\tfile:f\tapp:a\tversion:1.0.0", std::nullopt,
       "trusted comment: timestamp \"-1\" is not a number of seconds"},
      {"timestamp:\tfile:f\tapp:a\tversion:1.0.0", std::nullopt,
       "trusted comment: timestamp \"\" is not a number of seconds"},
      {"timestamp:99999999999999999999\tfile:f\tapp:a\tversion:1.0.0", std::nullopt,
       "trusted comment: timestamp \"99999999999999999999\" is not a number of seconds"},
      {"timestamp:1\tfile:f\tapp:a\tversion:1.0.0\texpires:soon", std::nullopt,
       "trusted comment: expires \"soon\" is not a number of seconds"},
  };
  for (const auto& c : cases) {
    // The cases have no names, so the comment itself identifies a failing one.
    SCOPED_TRACE(c.comment);
    const auto claims = read_feed_claims(c.comment);
    if (c.claims) {
      ASSERT_TRUE(claims.has_value()) << claims.error().message;
      EXPECT_EQ(*claims, *c.claims);
    } else {
      // Asserted because error() may only be asked for when there is no value.
      ASSERT_FALSE(claims.has_value());
      EXPECT_EQ(claims.error().message, c.error);
    }
  }
}

}  // namespace
}  // namespace tavrin
