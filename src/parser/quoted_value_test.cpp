/*
 * Checks quote_value on both sides of its length limit, with values that need escaping and one
 * whose cut would split a character.
 */
#include "parser/quoted_value.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavrin {
namespace {

TEST(QuoteValue, LongValuesAreCutToAPrefixAtACharacterBoundary) {
  const std::string limit(kShownValueBytes, 'a');
  // With 63 bytes in front, the two bytes of é sit at 63 and 64, so the cut at 64 moves back to
  // 63. The reported length is still the whole value: 63 + 2 + 2 = 67.
  const std::string before_e_acute(kShownValueBytes - 1, 'a');
  struct Case {
    std::string name;
    std::string value;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"short value whole", "a\"b\n", "\"a\\\"b\\n\""},
      {"exactly the limit whole", limit, "\"" + limit + "\""},
      {"one byte more is cut", limit + "b", "\"" + limit + "\"... (65 bytes)"},
      {"a character across the cut is left out", before_e_acute + "\xC3\xA9zz",
       "\"" + before_e_acute + "\"... (67 bytes)"},
      {"the prefix is escaped", std::string(100, '\n'),
       "\"" +
           [] {
             std::string escaped;
             // The limit counts bytes before escaping, so 64 newlines are shown as 128 characters.
             for (std::size_t i = 0; i < kShownValueBytes; ++i) escaped += "\\n";
             return escaped;
           }() +
           "\"... (100 bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quote_value(c.value), c.shown);
  }
}

}  // namespace
}  // namespace tavrin
