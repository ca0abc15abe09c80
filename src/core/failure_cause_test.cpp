#include "core/failure_cause.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace tavrin {
namespace {

// A sign-in page must be told from a feed or an archive by its type or by its first bytes; a
// YAML or binary body that merely holds a '<' somewhere is not one.
TEST(LooksLikeHtml, TellsWebPagesFromFilesByTypeOrFirstBytes) {
  struct Case {
    std::optional<std::string_view> type;
    std::string_view body;
    bool html;
  };
  const Case cases[] = {
      {"text/html; charset=utf-8", "version: 1.0.0\n", true},
      {" Text/HTML ", "", true},
      {"text/yaml", "version: 1.0.0\n", false},
      {std::nullopt, "\xEF\xBB\xBF\n  <!DOCTYPE html><html>", true},
      {"application/octet-stream", "<HTML><body>sign in</body>", true},
      {"text/plain", "\r\n<head><title>Wi-Fi</title>", true},
      {std::nullopt, "version: '<html>'\n", false},
      {"text/htmlx", "7z\xBC\xAF\x27\x1C", false},
      {std::nullopt, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type.value_or("(none)")) + " / " + std::string(c.body));
    EXPECT_EQ(looks_like_html(c.type, c.body), c.html);
  }
}

}  // namespace
}  // namespace tavrin
