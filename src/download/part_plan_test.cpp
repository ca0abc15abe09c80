/*
 * Compares the planned parts and the Range header text with numbers written out by hand. The sizes
 * sit where the result changes or the arithmetic could wrap: zero, both sides of the single-part
 * limit, and close to 2^64.
 */
#include "download/part_plan.hpp"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

// 62914561 is one byte more than two units of 31457280, so it takes three parts. A third of it,
// rounded up, is 20971521, which leaves 20971519 bytes for the last part. For kMax a quarter
// rounds up to 2^62 and the last part is one byte shorter.
TEST(PartPlan, SizesAndRangesFollowTheFiftyAndThirtyMebibyteRules) {
  constexpr std::uint64_t kMax = 18446744073709551615ull;
  struct Case {
    std::uint64_t total;
    std::uint64_t part_size;
    std::vector<PartRange> parts;
  };
  const std::vector<Case> cases = {
      {0, 0, {{0, kMax}}},
      {1, 1, {{0, 0}}},
      {52428800, 52428800, {{0, 52428799}}},
      {52428801, 26214401, {{0, 26214400}, {26214401, 52428800}}},
      {62914561, 20971521, {{0, 20971520}, {20971521, 41943041}, {41943042, 62914560}}},
      {104857600,
       26214400,
       {{0, 26214399}, {26214400, 52428799}, {52428800, 78643199}, {78643200, 104857599}}},
      {1073741824,
       268435456,
       {{0, 268435455}, {268435456, 536870911}, {536870912, 805306367}, {805306368, 1073741823}}},
      {52428799, 52428799, {{0, 52428798}}},
      // Sizes where `total + unit - 1` and `(i + 1) * size` wrap: the parts must still be four
      // equal quarters (but the last) that end at the total.
      {9223372036854775807ull,
       2305843009213693952ull,
       {{0, 2305843009213693951ull},
        {2305843009213693952ull, 4611686018427387903ull},
        {4611686018427387904ull, 6917529027641081855ull},
        {6917529027641081856ull, 9223372036854775806ull}}},
      {kMax - 1,
       4611686018427387904ull,
       {{0, 4611686018427387903ull},
        {4611686018427387904ull, 9223372036854775807ull},
        {9223372036854775808ull, 13835058055282163711ull},
        {13835058055282163712ull, 18446744073709551613ull}}},
      {kMax,
       4611686018427387904ull,
       {{0, 4611686018427387903ull},
        {4611686018427387904ull, 9223372036854775807ull},
        {9223372036854775808ull, 13835058055282163711ull},
        {13835058055282163712ull, 18446744073709551614ull}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.total);
    const auto plan = plan_parts(c.total);
    EXPECT_EQ(plan.part_size, c.part_size);
    EXPECT_EQ(plan.parts, c.parts);
  }
}

// plan_parts(1) gives the range 0 to 0, whose header is therefore the open "bytes=0-". One below
// the largest value is still written out, as only 0 and kOpenEnd select the open form.
TEST(PartPlan, RangeHeaderUsesTheOpenFormForAnEndOfZeroOrAnUnknownSize) {
  EXPECT_EQ(range_header_value(0, 0), "bytes=0-");
  EXPECT_EQ(range_header_value(0, 18446744073709551615ull), "bytes=0-");
  EXPECT_EQ(range_header_value(4096, 18446744073709551615ull), "bytes=4096-");
  EXPECT_EQ(range_header_value(0, 18446744073709551614ull), "bytes=0-18446744073709551614");
  EXPECT_EQ(range_header_value(10485760, 26214400), "bytes=10485760-26214400");
}

}  // namespace
}  // namespace tavrin
