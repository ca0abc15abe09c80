/*
 * Tests the ordering and the strictness of SemanticVersion. An ascending list is compared
 * neighbour by neighbour, build metadata is shown to have no influence, and a list of malformed
 * texts must fail to parse. The comparisons go through a helper that parses and reports a text
 * that is unexpectedly refused.
 */
#include "parser/semantic_version.hpp"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

// ASSERT_TRUE can't be used in a function that returns a value, so a refused text is reported here
// and the test goes on with 0.0.0.
SemanticVersion version(std::string_view text) {
  auto parsed = SemanticVersion::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(SemanticVersion());
}

TEST(SemanticVersion, EachRanksBelowTheNext) {
  // Pre-releases before their release, numeric identifiers by value and below alphanumeric ones,
  // more identifiers after fewer.
  const std::vector<std::string_view> ascending = {"0.9.99",
                                                   "1.0.0-0",
                                                   "1.0.0-2",
                                                   "1.0.0-10",
                                                   "1.0.0-alpha",
                                                   "1.0.0-alpha.1",
                                                   "1.0.0-alpha.beta",
                                                   "1.0.0-beta",
                                                   "1.0.0-beta.2",
                                                   "1.0.0-beta.11",
                                                   "1.0.0-rc.1",
                                                   "1.0.0",
                                                   "1.0.1",
                                                   "1.1.0",
                                                   "2.0.0-rc.1",
                                                   "2.0.0",
                                                   "10.0.0",
                                                   "18446744073709551615.0.0"};
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    EXPECT_LT(version(ascending[i]), version(ascending[i + 1]))
        << ascending[i] << " < " << ascending[i + 1];
    // The same pair the other way round, so an ordering that answers "less" whatever the operands
    // would be caught.
    EXPECT_GT(version(ascending[i + 1]), version(ascending[i]));
  }
}

TEST(SemanticVersion, BuildMetadataDoesNotCount) {
  EXPECT_EQ(version("1.0.0+20130313144700"), version("1.0.0+exp.sha.5114f85"));
  EXPECT_EQ(version("1.0.0-rc.1+001"), version("1.0.0-rc.1"));
  // The larger build number stands on the lower version, so counting it could turn the result
  // round.
  EXPECT_LT(version("1.0.0-rc.1+999"), version("1.0.0+001"));
}

TEST(SemanticVersion, TextsThatAreNoVersionCantBeCompared) {
  // The long number is one more than 64 bits can hold, while the largest that fits is accepted in
  // the ordering test. "-1.0.0" fails because its dash starts a pre-release and leaves no numbers
  // in front.
  for (const std::string_view text :
       {"", "2", "2.0", "2.0.0.1", "v2.0.0", "02.0.0", "2.00.0", "2.0.0-", "2.0.0-01", "2.0.0-a..b",
        "2.0.0+", "2.0.0-β", "2.0.0 ", " 2.0.0", "2.0.x", "-1.0.0", "18446744073709551616.0.0",
        "1.0.0+a+b"}) {
    EXPECT_FALSE(SemanticVersion::parse(text).has_value()) << '"' << text << '"';
  }
  // Leading zeros are allowed in build metadata only.
  EXPECT_TRUE(SemanticVersion::parse("2.0.0-x.7.z.92+001").has_value());
}

}  // namespace
}  // namespace tavrin
