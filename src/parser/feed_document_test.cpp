/*
 * Passes YAML texts to read_feed_document and compares the Config or the error message that comes
 * back, with no network or disk involved. The broader tests walk tables of cases: a row holds a
 * text and what must come of it, and its name is traced so that a failure tells which row broke.
 * Where the installer component matters, append_installer_component runs after a successful read,
 * since it builds on the version and first file the reader stored. Rejections are matched on
 * message text, so wording, field paths and positions are fixed here: rewording an error in the
 * reader means updating these tables.
 */
#include "parser/feed_document.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tavrin {
namespace {

using ::testing::HasSubstr;

// Goes into both the document text and the expected records, so the two sides agree. The reader
// takes the value as plain text: other cases pass with a `sha512` of just `s`.
constexpr std::string_view kSha512 =
    "3q2+7wAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==";

// A document with one component; `component` replaces the component's lines.
std::string document(std::string_view component =
                         "    role: resources\n"
                         "    version: '1.0.3'\n"
                         "    url: components/resources-1.0.3.zip\n"
                         "    md5: 0123456789abcdef0123456789abcdef\n"
                         "    size: 1234\n") {
  return std::string(
             "version: 2.4.1\n"
             "files:\n"
             "  - url: app-2.4.1-mac.zip\n"
             "    sha512: ") +
         std::string(kSha512) +
         "\n"
         "    size: 9000\n"
         "componments:\n"
         "  - " +
         std::string(component.substr(4));
}

TEST(FeedDocument, ReadsTheRecordsAndAppendsTheInstallerComponent) {
  auto config = read_feed_document(document());
  ASSERT_TRUE(config.has_value()) << config.error().message;
  append_installer_component(*config);
  // The installer record reuses the top-level version and the first file's address and size, and
  // its `md5` field carries that file's SHA-512 text.
  const Config expected{.version = "2.4.1",
                        .files = {{"app-2.4.1-mac.zip", std::string(kSha512), 9000}},
                        .componments = {
                            {"resources", "1.0.3", "components/resources-1.0.3.zip",
                             "0123456789abcdef0123456789abcdef", 1234},
                            {"installer", "2.4.1", "app-2.4.1-mac.zip", std::string(kSha512), 9000},
                        }};
  // The defaulted comparison covers every field, so this also checks that `signed_at` is still
  // empty after an unsigned read.
  EXPECT_EQ(*config, expected);
}

struct Accepted {
  std::string name;
  std::string text;
  std::size_t components;  // after the installer component is appended
  // Taken from the front component after appending. With an empty `componments` list that is the
  // installer itself, so the value is then the file's `sha512`, here "s".
  std::string first_md5;
  std::uint64_t first_size;
};

TEST(FeedDocument, AcceptedShapes) {
  // Skipped values are not checked for type: the `files` and `size` inside `history` would be
  // errors if read as fields. The largest size is 2^64 - 1, the last value that fits. An anchor is
  // harmless until an alias uses it, and "..." followed by a comment starts no second document.
  const std::vector<Accepted> cases = {
      {"extra keys at every level",
       "version: '1'\nnotes: hello\nreleaseDate: 2024-01-01\n"
       "history: [{url: old.zip, files: [1, {size: x}]}, [[]]]\n? [complex, key]\n: {url: x}\n"
       "files:\n  - {url: a.zip, sha512: s, size: 1, blockMapSize: 7}\n"
       "componments:\n  - {role: r, version: v, url: u, md5: m, size: 2, extra: [1, {a: 2}]}\n",
       2, "m", 2},
      {"empty component list leaves only the installer",
       "version: '1'\nfiles: [{url: a.zip, sha512: s, size: 1}]\ncomponments: []\n", 1, "s", 1},
      {"empty md5 and zero size",
       "version: '1'\nfiles: [{url: a.zip, sha512: s, size: 1}]\n"
       "componments: [{role: r, version: v, url: u, md5: '', size: 0}]\n",
       2, "", 0},
      {"hexadecimal and largest size",
       "version: '1'\nfiles: [{url: a.zip, sha512: s, size: 0x10}]\n"
       "componments: [{role: r, version: v, url: u, md5: m, size: 18446744073709551615}]\n",
       2, "m", 18446744073709551615u},
      {"one document with start and end markers and an unused anchor",
       "%YAML 1.2\n---\nversion: &v '1'\nfiles: [{url: a.zip, sha512: s, size: 1}]\n"
       "componments: []\n...\n# end\n",
       1, "s", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = read_feed_document(c.text);
    // A fatal check, as the lines below dereference the result. It leaves the whole test, so later
    // rows do not run after a failure here.
    ASSERT_TRUE(config.has_value()) << config.error().message;
    append_installer_component(*config);
    // Also fatal, because back() and front() are undefined on an empty vector.
    ASSERT_EQ(config->componments.size(), c.components);
    EXPECT_EQ(config->componments.back().role, "installer");
    EXPECT_EQ(config->componments.front().md5, c.first_md5);
    EXPECT_EQ(config->componments.front().size, c.first_size);
  }
}

// Unquoted versions look like numbers to YAML; going through a floating-point value would turn
// 1.10 into 1.1 and 2.0 into 2.
TEST(FeedDocument, VersionsAreReadInTheirWrittenForm) {
  auto config = read_feed_document(
      "version: 1.10\nfiles: [{url: a.zip, sha512: s, size: 1}]\n"
      "componments: [{role: r, version: 2.0, url: u, md5: m, size: 2}]\n");
  ASSERT_TRUE(config.has_value()) << config.error().message;
  EXPECT_EQ(config->version, "1.10");
  EXPECT_EQ(config->componments[0].version, "2.0");
}

struct Rejected {
  std::string name;
  std::string text;
  std::string error;  // a part of the error text
};

TEST(FeedDocument, RejectedDocumentsNameTheField) {
  const std::string files = "files: [{url: a.zip, sha512: s, size: 1}]\n";
  const auto with_component = [&](std::string_view fields) {
    return "version: '1'\n" + files + "componments:\n  - {" + std::string(fields) + "}\n";
  };
  // Some rows hold several faults to pin which one is reported: a text with only `componments`
  // lacks both `version` and `files`, and `version` is named; of three components, the second and
  // third are faulty, and index 1 is named. The oversized number is 2^64, one above the largest
  // accepted size. The role "installer" is refused because the appended component uses it.
  const std::vector<Rejected> cases = {
      {"missing componments", "version: '1'\n" + files, "missing field `componments`"},
      {"first missing field in table order", "componments: []\n", "missing field `version`"},
      {"missing field inside a component", with_component("role: r, version: v, url: u, size: 1"),
       "componments[0]: missing field `md5`"},
      {"missing field inside a file entry",
       "version: '1'\nfiles: [{url: a.zip, size: 1}]\ncomponments: []\n",
       "files[0]: missing field `sha512`"},
      {"reserved role of the application archive",
       with_component("role: installer, version: v, url: u, md5: m, size: 1"),
       "componments[0].role: reserved role \"installer\""},
      {"quoted size", with_component("role: r, version: v, url: u, md5: m, size: '12'"),
       "componments[0].size: invalid type: quoted text \"12\""},
      {"negative size", with_component("role: r, version: v, url: u, md5: m, size: -1"),
       "componments[0].size: invalid type: text \"-1\""},
      {"size beyond 64 bits",
       with_component("role: r, version: v, url: u, md5: m, size: 18446744073709551616"),
       "componments[0].size: invalid value: \"18446744073709551616\" does not fit in 64 bits"},
      {"fractional size", with_component("role: r, version: v, url: u, md5: m, size: 1.5"),
       "componments[0].size: invalid type"},
      {"duplicate key in a component",
       with_component("role: r, version: v, url: u, url: w, md5: m, size: 1"),
       "componments[0]: duplicate field \"url\" at line 4 column 35"},
      {"duplicate top-level key", "version: '1'\nversion: '2'\n" + files + "componments: []\n",
       "duplicate field \"version\" at line 2 column 1"},
      {"duplicate unknown top-level key",
       "version: '1'\nx: 1\nx: 2\n" + files + "componments: []\n",
       "duplicate field \"x\" at line 3 column 1"},
      {"duplicate unknown key in a file entry",
       "version: '1'\nfiles: [{url: a.zip, sha512: s, size: 1, b: 1, b: 2}]\ncomponments: []\n",
       "files[0]: duplicate field \"b\""},
      {"a component that is not a mapping", "version: '1'\n" + files + "componments:\n  - [r]\n",
       "componments[0]: invalid type: sequence, expected a mapping"},
      {"the first faulty component is named",
       "version: '1'\n" + files +
           "componments: [{role: r, version: v, url: u, md5: m, size: 1}, "
           "x, {role: r}]\n",
       "componments[1]: invalid type: text \"x\", expected a mapping"},
      {"a second document", "version: '1'\n" + files + "componments: []\n---\nanything: 1\n",
       "a feed is one YAML document, but a second one begins at line 4 column 1"},
      {"an empty second document", "version: '1'\n" + files + "componments: []\n...\n---\n",
       "a feed is one YAML document, but a second one begins at line 5 column 1"},
      {"an alias where a value is read",
       "version: &v '1'\nfiles: [{url: a.zip, sha512: s, size: 1}]\n"
       "componments: [{role: r, version: *v, url: u, md5: m, size: 1}]\n",
       "aliases are not accepted in a feed at line 3 column 34"},
      {"an alias in a skipped value",
       "version: '1'\n" + files + "componments: []\nx: &a 1\ny: *a\n",
       "aliases are not accepted in a feed at line 5 column 4"},
      {"list where text is expected",
       with_component("role: r, version: [1], url: u, md5: m, size: 1"),
       "componments[0].version: invalid type: sequence, expected text"},
      {"empty files", "version: '1'\nfiles: []\ncomponments: []\n",
       "files: the list is empty: the feed names no application archive"},
      {"componments not a list", "version: '1'\n" + files + "componments: x\n",
       "componments: invalid type: text \"x\", expected a sequence"},
      {"top level not a mapping", "<html><body>Internal Server Error</body></html>",
       "invalid type: text \"<html><body>Internal Server Error</body></html>\", expected a "
       "mapping"},
      {"not YAML", "version: [1\n", "at line"},
      {"empty document", "", "invalid type: null, expected a mapping"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto config = read_feed_document(c.text);
    // Must stop the test when a text is accepted by mistake, since error() may be read only when
    // there is no value.
    ASSERT_FALSE(config.has_value());
    EXPECT_THAT(config.error().message, HasSubstr(c.error));
  }
}

TEST(FeedDocument, ErrorsTellTheLine) {
  const auto config = read_feed_document(
      document("    role: r\n    version: v\n    url: u\n    md5: m\n    size: '5'\n"));
  ASSERT_FALSE(config.has_value());
  EXPECT_EQ(config.error().message,
            "componments[0].size: invalid type: quoted text \"5\", expected an unquoted "
            "non-negative integer that fits in 64 bits at line 11 column 11");
}

TEST(FeedDocument, UnsafeRolesAreRejectedByName) {
  // Each pair is the role as written in YAML and the form the message must show. The double-quoted
  // ones are decoded by YAML first, so "\0" becomes a real NUL, and the message must escape it
  // again instead of printing a raw control character. "\x85" is a control character too, yet its
  // UTF-8 bytes are both above 0x20, so a test for low bytes alone would miss it.
  const std::vector<std::pair<std::string, std::string>> roles = {
      {"''", "\"\""},
      {"'.'", "\".\""},
      {"'..'", "\"..\""},
      {"../../Documents", "\"../../Documents\""},
      {"/Applications", "\"/Applications\""},
      {"\"a\\0b\"", "\"a\\0b\""},
      {"\"line\\nbreak\"", "\"line\\nbreak\""},
      {"\"esc\\e\"", "\"esc\\u{1b}\""},
      {"\"c1\\x85\"", "\"c1\\u{85}\""},
  };
  for (const auto& [written, shown] : roles) {
    SCOPED_TRACE(written);
    const auto config = read_feed_document(document(
        "    role: " + written + "\n    version: v\n    url: u\n    md5: m\n    size: 1\n"));
    ASSERT_FALSE(config.has_value());
    EXPECT_THAT(config.error().message, HasSubstr("componments[0].role: unsafe role " + shown +
                                                  ": a role must be a single file name"));
  }
  // Near misses that must stay allowed: spaces, non-ASCII letters and dots are fine, and "..a"
  // passes because only the exact names "." and ".." are refused.
  for (const std::string_view role :
       {"resources", "node_modules", "my role", "ré.sources", "..a"}) {
    EXPECT_TRUE(is_safe_role(role)) << role;
  }
}

}  // namespace
}  // namespace tavrin
