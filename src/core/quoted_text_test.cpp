/*
 * Checks quoting against a table of inputs and exact results, from plain text to control
 * characters and invalid UTF-8.
 */
#include "core/quoted_text.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tavrin {
namespace {

TEST(QuoteText, EscapesWhatCouldBreakALine) {
  // The NUL case passes its length, 4, because a string built from the bare literal would stop at
  // the NUL.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", R"("")"},
      {"/Applications/Tool Installer.app", R"("/Applications/Tool Installer.app")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\dir", R"("C:\\dir")"},
      {"a\nb\r\tc", R"("a\nb\r\tc")"},
      {std::string("nul\0", 4), R"("nul\0")"},
      {"\x1b[31m\x7f", R"("\u{1b}[31m\u{7f}")"},
      {"c1\xC2\x85", R"("c1\u{85}")"},
      {"r\xC3\xA9sum\xC3\xA9 'q'", "\"r\xC3\xA9sum\xC3\xA9 'q'\""},
      {"bad\xFF", "\"bad\xEF\xBF\xBD\""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(quote_text(text), expected);
}

}  // namespace
}  // namespace tavrin
