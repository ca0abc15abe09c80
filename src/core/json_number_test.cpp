/*
 * Checks json_number against exact texts and parses each text back to confirm that no precision is
 * lost.
 */
#include "core/json_number.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

namespace tavrin {
namespace {

TEST(JsonNumberTest, ShortestTextThatReadsBack) {
  // 1e15 and 1e16 lie on either side of the upper switch to an exponent, 1e-5 and 1e-6 of the
  // lower one.
  const std::pair<double, const char*> cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {100.0, "100.0"},
      {1.0, "1.0"},
      {50.5, "50.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {100.0 / 3.0, "33.333333333333336"},
      {-12.25, "-12.25"},
      {12340000000.0, "12340000000.0"},
      {1e15, "1000000000000000.0"},
      {1234567890123456.0, "1234567890123456.0"},
      {1e16, "1e16"},
      {1.5e17, "1.5e17"},
      {0.001234, "0.001234"},
      {1e-5, "0.00001"},
      {1.5e-5, "0.000015"},
      {1e-6, "1e-6"},
      {1.25e-7, "1.25e-7"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(json_number(value), text);
    // 0.0 and -0.0 compare equal here, so only the text check above catches a lost sign.
    EXPECT_EQ(std::strtod(text, nullptr), value) << text;
  }
}

}  // namespace
}  // namespace tavrin
