#include "parser/body_text.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tavrin {
namespace {

constexpr std::string_view kFffd = "\xEF\xBF\xBD";

TEST(CharsetOf, FindsTheParameter) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"text/yaml; charset=ISO-8859-1", "ISO-8859-1"},
      {"text/yaml;CHARSET=\"utf-16\"", "utf-16"},
      {"text/yaml; format=flowed; charset=latin1 ; x=y", "latin1"},
      {"text/yaml; name=\"a;charset=b\"; charset=koi8-r", "koi8-r"},
      {"text/yaml; flag; charset=latin1", "latin1"},
      {"text/yaml", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [header, expected] : cases) EXPECT_EQ(charset_of(header), expected) << header;
}

TEST(DecodeBody, CharsetAndByteOrderMark) {
  struct Case {
    std::string name;
    std::string body;
    std::optional<std::string> content_type;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"no content type: UTF-8", "v: \xC3\xA9", std::nullopt, "v: \xC3\xA9"},
      {"latin-1", "v: \xE9", "text/yaml; charset=ISO-8859-1", "v: \xC3\xA9"},
      {"latin-1 label reads as windows-1252", "\x80", "text/plain; charset=latin1", "\xE2\x82\xAC"},
      {"other iconv charset", "\xC1", "text/plain; charset=koi8-r", "\xD0\xB0"},
      {"unknown charset: UTF-8", "v: \xC3\xA9", "text/yaml; charset=no-such-thing", "v: \xC3\xA9"},
      {"charset with iconv suffix is unknown", "v: \xC3\xA9", "text/yaml; charset=ascii//IGNORE",
       "v: \xC3\xA9"},
      {"invalid UTF-8 becomes U+FFFD",
       "a\xFF"
       "b",
       "text/yaml; charset=utf-8", "a" + std::string(kFffd) + "b"},
      {"UTF-8 BOM dropped", "\xEF\xBB\xBFv: 1", "text/yaml; charset=latin1", "v: 1"},
      {"UTF-16LE BOM beats the charset", std::string("\xFF\xFEv\0:\0 \0\xE9\0", 10),
       "text/yaml; charset=latin1", "v: \xC3\xA9"},
      {"UTF-16BE BOM", std::string("\xFE\xFF\0v\0:\0 \0\xE9", 10), std::nullopt, "v: \xC3\xA9"},
      {"utf-16 label is little-endian", std::string("v\0", 2), "text/yaml; charset=utf-16", "v"},
      {"unpaired surrogate and cut-off unit",
       std::string("a\0\x00\xD8"
                   "b\0c",
                   7),
       "text/yaml; charset=utf-16le", "a" + std::string(kFffd) + "b" + std::string(kFffd)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto type =
        c.content_type ? std::optional<std::string_view>(*c.content_type) : std::nullopt;
    EXPECT_EQ(decode_body(c.body, type), c.text);
  }
}

}  // namespace
}  // namespace tavrin
