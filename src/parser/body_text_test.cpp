/*
 * Checks how a Content-Type header and raw body bytes turn into the UTF-8 text that the feed
 * reader parses. One test covers picking out the charset parameter; the others run whole bodies
 * through decode_body and compare the text byte for byte or bound its length. Together they fix
 * the order of choice: a byte-order mark first, then a charset label, then UTF-8. Tables drive
 * most tests, and a trace or streamed label names the row that fails.
 */
#include "parser/body_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parser/feed_limits.hpp"
#include "support/turkish_locale.hpp"

namespace tavrin {
namespace {

// U+FFFD in UTF-8, the three bytes that stand in for input that doesn't decode.
constexpr std::string_view kFffd = "\xEF\xBF\xBD";

TEST(CharsetOf, FindsTheParameter) {
  // A semicolon inside quotes doesn't end a parameter, so `charset=b` within the quoted name is
  // passed over and koi8-r is found. A parameter without a value, such as `flag`, doesn't stop the
  // search.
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
  // Bodies holding NUL bytes are built with an explicit length, since a plain literal would end at
  // the first NUL. In the surrogate row the 7 bytes form the units 0061, D800 and 0062 plus half a
  // unit: D800 has no partner and the last byte no second half, so each gives one U+FFFD. Literals
  // are split after \xFF and \xD8 because the following "b" would be read as another hex digit.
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
    // The view points into the case's own string, which outlives the call.
    const auto type =
        c.content_type ? std::optional<std::string_view>(*c.content_type) : std::nullopt;
    EXPECT_EQ(decode_body(c.body, type), c.text);
  }
}

struct LabelCase {
  std::string label;
  std::string body;
  std::string text;
};

TEST(DecodeBody, LabelsOfTheEncodingStandardDecode) {
  // The labels vary in letter case and in surrounding white space, neither of which may change the
  // decoder chosen. The two refused encodings differ by body: a non-empty one gives a single
  // U+FFFD, an empty one stays empty.
  const std::vector<LabelCase> cases = {
      {" Shift_JIS ", "\x82\xA0", "\xE3\x81\x82"},  // あ
      {"shift_jis", "\x87\x40", "\xE2\x91\xA0"},    // ① of windows-31j
      {"latin1", "\xE9", "\xC3\xA9"},               // é
      {"\tLATIN1\r\n", "\x80", "\xE2\x82\xAC"},     // € of windows-1252
      {"GBK", "\xC4\xE3", "\xE4\xBD\xA0"},          // 你
      {"gb2312", "\x81\x30\x81\x30", "\xC2\x80"},   // four bytes: the gb18030 decoder
      {"euc-kr", "\xB0\xA1", "\xEA\xB0\x80"},       // 가
      {"EUC-KR", "\x81\x41", "\xEA\xB0\x82"},       // 갂 of windows-949
      {"utf-16be", std::string("\0v\0\xE9", 4), "v\xC3\xA9"},
      {"UTF-16", std::string("v\0", 2), "v"},
      {"big5", "\xA4\x40", "\xE4\xB8\x80"},                          // 一
      {"euc-jp", "\xA4\xA2", "\xE3\x81\x82"},                        // あ
      {"iso-2022-jp", "\x1B$B$\"\x1B(B", "\xE3\x81\x82"},            // あ
      {"koi8-u", "\xAE", "\xD1\x9E"},                                // ў
      {"koi8-r", "\xC1", "\xD0\xB0"},                                // а
      {"tis-620", "\xA1", "\xE0\xB8\x81"},                           // ก of windows-874
      {"iso-8859-8-i", "\xE0", "\xD7\x90"},                          // א
      {"x-mac-cyrillic", "\x80", "\xD0\x90"},                        // А
      {"iso-8859-2", "\xB1", "\xC4\x85"},                            // ą
      {"x-user-defined", "a\x80\xFF", "a\xEF\x9E\x80\xEF\x9F\xBF"},  // U+F780, U+F7FF
      // Encodings the standard refuses to decode: one U+FFFD for the whole body.
      {"iso-2022-kr", "version: 1\n", std::string(kFffd)},
      {"hz-gb-2312", "", ""},
      {"utf8", "\xC3\xA9", "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(decode_body(c.body, "text/yaml; charset=" + c.label), c.text);
  }
}

TEST(DecodeBody, LabelsInCapitalsDecodeUnderATurkishLocale) {
  // There std::tolower keeps 'I': "ISO-8859-1" must not become an unknown "Iso-8859-1".
  const auto turkish = testing::TurkishLocale::enter();
  if (!turkish) GTEST_SKIP() << "the tr_TR locale can't be compiled on this machine";
  EXPECT_EQ(decode_body("\xE9", "text/yaml; charset=ISO-8859-1"), "\xC3\xA9");
  EXPECT_EQ(decode_body("\x80", "text/yaml; charset=WINDOWS-1252"), "\xE2\x82\xAC");
}

TEST(DecodeBody, NamesOnlyIconvKnowsAreReadAsUtf8) {
  // Names the standard doesn't list; under most of them iconv would read these bodies otherwise.
  const std::vector<LabelCase> cases = {
      {"UTF-7", "+AGE-", "+AGE-"},
      {"UCS-4", std::string("\0\0\0a", 4), std::string("\0\0\0a", 4)},
      {"UTF-32", std::string("\0\0\0a", 4), std::string("\0\0\0a", 4)},
      {"IBM037", "\x81\xC3\xA9", std::string(kFffd) + "\xC3\xA9"},
      {"CP1047", "\x81", std::string(kFffd)},
      {"JAVA", "\\u0061", "\\u0061"},
      {"TSCII", "\x82", std::string(kFffd)},
      {"CP437", "\x82", std::string(kFffd)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(decode_body(c.body, "text/yaml; charset=" + c.label), c.text);
  }
}

TEST(DecodeBody, StopsSoonAfterTheTextPassesTheFeedCap) {
  // Bodies within the cap whose text is three times their size.
  struct Case {
    std::string name;
    std::string body;
    std::string content_type;
  };
  // With 100,000 characters more than a third of the cap, at three bytes each, a full decoding
  // would pass the cap by nearly 300,000 bytes. That is far beyond the 8192 bytes of slack allowed
  // below, so a decoder that never stops early fails.
  const std::size_t third = kMaxFeedBytes / 3;
  // Filled with 0x4E first; the loop then zeroes the low byte of each unit after the mark, leaving
  // the pairs 00 4E.
  std::string utf16(2 + 2 * (third + 100'000), '\x4E');
  utf16[0] = '\xFF';
  utf16[1] = '\xFE';
  for (std::size_t i = 2; i < utf16.size(); i += 2) utf16[i] = '\0';  // U+4E00, 3 bytes each
  const std::vector<Case> cases = {
      {"windows-1252", std::string(third + 100'000, '\x80'), "text/yaml; charset=windows-1252"},
      {"x-user-defined", std::string(third + 100'000, '\x80'), "text/yaml; charset=x-user-defined"},
      {"UTF-16 by its byte-order mark", utf16, "text/yaml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The body itself must fit the cap, or the test would say nothing about growth while decoding.
    ASSERT_LE(c.body.size(), kMaxFeedBytes);
    const std::string text = decode_body(c.body, c.content_type);
    EXPECT_GT(text.size(), kMaxFeedBytes);
    EXPECT_LT(text.size(), kMaxFeedBytes + 8192);
  }
  // Just under the cap the whole text comes out.
  EXPECT_EQ(decode_body(std::string(third, '\x80'), "text/yaml; charset=windows-1252").size(),
            3 * third);
}

}  // namespace
}  // namespace tavrin
