// Feeds made to take memory, time or page space out of all proportion to what they say.

#include <fmt/core.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "parser/feed_document.hpp"
#include "parser/feed_limits.hpp"
#include "parser/feed_retrieval.hpp"
#include "support/local_server.hpp"
#include "support/temp_dir.hpp"

namespace tavrin {
namespace {

using ::testing::HasSubstr;
using testing::LocalServer;
using testing::TempDir;
using testing::write_file;

constexpr std::string_view kHead =
    "version: '1'\nfiles: [{url: 'https://h.example/a.zip', sha512: s, size: 1}]\n";

// A valid feed of exactly `size` bytes: one component, then a comment filling the rest.
std::string padded_feed(std::size_t size) {
  // The subtraction leaves room for the final line break. `size` must be at least one more than
  // the text up to and including the "#", or the unsigned result wraps round to a huge count.
  std::string text(kHead);
  text += "componments: [{role: r, version: v, url: 'https://h.example/c.zip', md5: m, size: 1}]\n";
  text += '#';
  text += std::string(size - text.size() - 1, 'x');
  text += '\n';
  return text;
}

TEST(FeedBounds, AnAliasAmplifiedFeedIsRefusedAtTheFirstAlias) {
  // 10,000 uses of one component with a 100 KB address: 170 KB as written, 1 GB once expanded.
  std::string text(kHead);
  text += "componments:\n  - &c {role: r, version: v, url: " + std::string(100'000, 'u') +
          ", md5: m, size: 1}\n";
  for (int i = 0; i < 10'000; ++i) text += "  - *c\n";
  const auto config = read_feed_document(text);
  ASSERT_FALSE(config.has_value());
  EXPECT_EQ(config.error().message, "aliases are not accepted in a feed at line 5 column 5");
}

TEST(FeedBounds, ErrorsShowOnlyAPrefixOfAHugeValue) {
  // 1,048,576 digits, the byte count that each message has to report.
  const std::string huge(1 << 20, '9');
  const std::string component = "componments: [{role: r, version: v, url: u, md5: m, size: 1}]\n";
  struct Case {
    std::string name;
    std::string text;
    std::string error_start;
  };
  // Each row reaches a different message that quotes input: a number out of range, a quoted scalar
  // where a plain one is needed, a role with a slash, and a repeated key. The role swaps its first
  // digit for the slash, keeping the length the same. The long key is written with "? " because
  // YAML limits a key without it to 1024 characters.
  const std::vector<Case> cases = {
      {"size too large",
       std::string(kHead) +
           "componments: [{role: r, version: v, url: u, md5: m, "
           "size: " +
           huge + "}]\n",
       "componments[0].size: invalid value: \"999"},
      {"quoted size",
       std::string(kHead) +
           "componments: [{role: r, version: v, url: u, md5: m, "
           "size: '" +
           huge + "'}]\n",
       "componments[0].size: invalid type: quoted text \"999"},
      {"unsafe role",
       std::string(kHead) + "componments: [{role: /" + huge.substr(1) +
           ", version: v, url: u, md5: m, size: 1}]\n",
       "componments[0].role: unsafe role \"/999"},
      {"duplicate key",
       std::string(kHead) + component + "? " + huge + "\n: 1\n? " + huge + "\n: 2\n",
       "duplicate field \"999"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto config = read_feed_document(c.text);
    ASSERT_FALSE(config.has_value());
    const std::string& message = config.error().message;
    EXPECT_THAT(message, ::testing::StartsWith(c.error_start));
    EXPECT_THAT(message, HasSubstr("\"... (1048576 bytes)"));
    // A bound on the whole message, so that the value can't slip in uncut somewhere after the
    // expected start.
    EXPECT_LT(message.size(), 300u);
  }
}

TEST(FeedBounds, AnEndlessHttpBodyIsCutOffAtTheCap) {
  constexpr std::size_t kGiveUp = 64 << 20;  // only reached when the reader never stops
  // Atomic because the server's handler changes both counters on another thread while the test
  // reads them.
  std::atomic<std::size_t> sent = 0;
  std::atomic<int> hits = 0;
  LocalServer server([&](httplib::Server& s) {
    s.Get("/latest-mac.yml", [&](const httplib::Request&, httplib::Response& res) {
      ++hits;
      res.set_chunked_content_provider("text/yaml", [&](size_t, httplib::DataSink& sink) {
        // Each write is 64 KiB of comment text with no line break, so the body carries no YAML
        // content and has no natural end.
        const std::string comment = "#" + std::string(65535, 'x');
        // Returning false ends the response, either at the give-up point or once the client has
        // closed the connection and the write fails.
        if (sent >= kGiveUp || !sink.write(comment.data(), comment.size())) return false;
        sent += comment.size();
        return true;
      });
    });
  });
  const auto config =
      parse_yml(HttpClient(HttpClientSettings{}), server.url("/latest-mac.yml"), "");
  ASSERT_FALSE(config.has_value());
  EXPECT_EQ(config.error().message, kFeedTooLarge);
  // A feed that is too large must not be requested again, since a second try would download just
  // as much.
  EXPECT_EQ(hits, 1);
  // What the connection's buffers took in before it closed, far from the give-up point.
  EXPECT_LT(sent, kGiveUp / 2);
}

TEST(FeedBounds, AFeedOfExactlyTheCapIsReadAndOneByteMoreIsNot) {
  // The two texts differ by one comment character, so nothing but the length can explain why one
  // is read and the other refused.
  const std::string at_cap = padded_feed(kMaxFeedBytes);
  const std::string over_cap = padded_feed(kMaxFeedBytes + 1);
  LocalServer server([&](httplib::Server& s) {
    s.Get("/at/latest-mac.yml", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(at_cap, "text/yaml");
    });
    s.Get("/over/latest-mac.yml", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(over_cap, "text/yaml");
    });
  });
  TempDir temp;
  write_file(temp / "at/latest-mac.yml", at_cap);
  write_file(temp / "over/latest-mac.yml", over_cap);
  const HttpClient client(HttpClientSettings{});
  // Both ways of reading, over HTTP and from disk, must draw the line at the same byte.
  for (const std::string folder : {"at", "over"}) {
    SCOPED_TRACE(folder);
    const auto from_http = parse_yml(client, server.url("/" + folder + "/latest-mac.yml"), "");
    const auto from_file = parse_yml_from_file((temp / folder / "latest-mac.yml").string());
    for (const auto* config : {&from_http, &from_file}) {
      if (folder == "at") {
        ASSERT_TRUE(config->has_value()) << config->error().message;
        // padded_feed lists one component; the second one expected matches what
        // append_installer_component adds for the archive in `files`.
        EXPECT_EQ((*config)->componments.size(), 2u);
      } else {
        ASSERT_FALSE(config->has_value());
        EXPECT_EQ(config->error().message, kFeedTooLarge);
      }
    }
  }
}

// A valid feed with one more top-level key, `extra`, whose value the reader skips.
std::string feed_with(std::string_view extra) {
  return std::string(kHead) + "componments: []\n" + std::string(extra) + "\n";
}

std::string repeated(std::string_view unit, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += unit;
  return text;
}

// An ASCII text as UTF-16LE without a byte-order mark, which yaml-cpp recognises by its NULs.
std::string utf16le(std::string_view ascii) {
  // Correct for ASCII alone: the high byte of each unit is simply zero.
  std::string text;
  for (const char c : ascii) {
    text += c;
    text += '\0';
  }
  return text;
}

// An input and the whole message it must give, place included.
struct Refused {
  std::string name;
  std::string text;
  std::string error;
};

TEST(FeedBounds, FlowCollectionsNestedBeyondTheLimitAreRefusedBeforeYamlCppReadsThem) {
  const std::string deep = "flow collections are nested more than 64 deep";
  // Each place is that of the 65th opening bracket, the first beyond the limit. With "{a: " it is
  // at 64 * 4 + 1 = column 257. "[{a: " opens two per five characters, so the 65th starts the 33rd
  // repeat at 32 * 5 + 1 = 161. The first body is exactly as long as the cap, which lets it pass
  // the size check and reach the nesting scan.
  const std::vector<Refused> cases = {
      {"a body of the cap all \"[\"", std::string(kMaxFeedBytes, '['),
       deep + " at line 1 column 65"},
      {"a body of the cap all \"{a: \"", repeated("{a: ", kMaxFeedBytes / 4),
       deep + " at line 1 column 257"},
      {"sequences and mappings in turn", repeated("[{a: ", 33), deep + " at line 1 column 161"},
      {"one opening a line", repeated("[\n", 65), deep + " at line 65 column 1"},
      {"under a key of a real feed",
       feed_with("extra: " + repeated("[", 64) + "{a: " + repeated("]", 64)),
       deep + " at line 4 column 72"},
      {"after a block scalar of a list item",
       feed_with("extra:\n  - notes: |\n      text\n    deep: " + repeated("[", 65)),
       deep + " at line 7 column 75"},
      // A plain scalar inside a flow collection ends at a bracket.
      {"behind plain scalars in a flow collection", "extra: " + repeated("[a'b#c ", 65),
       deep + " at line 1 column 456"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto config = read_feed_document(c.text);
    ASSERT_FALSE(config.has_value());
    EXPECT_EQ(config.error().message, c.error);
  }
}

TEST(FeedBounds, BracketsThatOpenNoCollectionAreNotCounted) {
  // More of them than the limit allows nesting, each time where YAML reads them as text.
  const std::string opening = repeated("[{", 50);
  // The first row nests exactly 64 deep and has to be accepted, the other side of the boundary
  // from the refusals above. The quoted rows depend on the escapes: a doubled single quote and a
  // backslashed double quote don't end their scalars, so the brackets behind them are still text.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"nesting at the limit", "extra: " + repeated("[", 64) + repeated("]", 64)},
      {"single-quoted", "extra: 'it''s " + opening + "'"},
      {"double-quoted with an escaped quote", "extra: \"\\\" " + opening + "\""},
      {"double-quoted over lines", "extra: \"" + opening + "\n  " + opening + "\""},
      {"quoted in a flow collection", "extra: [a, '" + opening + "', \"" + opening + "\"]"},
      {"a comment line", "# " + opening},
      {"a comment after a value", "extra: 1 # " + opening},
      {"a comment in a flow collection", "extra: [a, # " + opening + "\n  b]"},
      {"a plain scalar", "extra: https://h.example/" + opening},
      {"a literal block scalar", "extra: |\n  " + opening + "\n\n  " + opening + "\nmore: 1"},
      {"a folded block scalar in a sequence", "extra:\n  - >-\n    " + opening + "\n  - b"},
      {"a real feed's notes",
       "releaseDate: '2024-05-01T10:00:00.000Z'\n"
       "releaseNotes: |\n"
       "  - Fixed [#120: crash on start\n"
       "  - Faster {sync} of \"big\" folders (it's {{ much }} faster\n"
       "path: app-1.zip # the archive [legacy key\n"
       "stagingPercentage: 50"},
  };
  for (const auto& [name, extra] : cases) {
    SCOPED_TRACE(name);
    const auto config = read_feed_document(feed_with(extra));
    ASSERT_TRUE(config.has_value()) << config.error().message;
    // The skipped value of `extra` must leave the records around it as they were.
    EXPECT_EQ(config->files.size(), 1u);
  }
}

TEST(FeedBounds, YamlCppIsNotLetToHoldAStretchOfTokensWithoutANode) {
  // Flat but long: yaml-cpp keeps a flow collection that could still turn out to be a key (at
  // the top or as a list item) whole until its line ends, and a line of properties until their
  // node, a hundred bytes or more per token.
  const auto held = [](std::string_view place) {
    return fmt::format("more than 16384 YAML indicators follow {} before a node is complete",
                       place);
  };
  // 20,000 commas or anchors pass 16384, and so do 10,000 pairs with a colon and a comma each. For
  // list items the place reported is the dash at column 3, not the bracket at column 5, because
  // the stretch starts where the last complete node left off.
  const std::vector<Refused> cases = {
      {"a flat flow sequence", "[" + repeated("1, ", 20'000) + "1]", held("line 1 column 1")},
      {"a flat flow sequence as a list item",
       feed_with("extra:\n  - [" + repeated("1, ", 20'000) + "1]"), held("line 5 column 3")},
      {"a flat flow mapping as a list item",
       feed_with("extra:\n  - {" + repeated("a: 1, ", 10'000) + "a: 1}"), held("line 5 column 3")},
      {"a flow sequence over lines as a list item",
       feed_with("extra:\n  - [\n" + repeated("1,\n", 20'000) + "1]"), held("line 5 column 3")},
      {"a line of anchors", repeated("&a ", 20'000) + "1", held("line 1 column 1")},
      // yaml-cpp's places then count its UTF-8 reading, so the stretch runs from the start.
      {"a text yaml-cpp reads as UTF-16",
       utf16le(feed_with("extra:\n  - [" + repeated("1, ", 20'000) + "1]")),
       held("line 1 column 1")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto config = read_feed_document(c.text);
    ASSERT_FALSE(config.has_value());
    // yaml-cpp may raise an error of its own on the text cut short. read_feed_document looks at
    // the bound first, so this message wins over that one.
    EXPECT_EQ(config.error().message, c.error);
  }
}

TEST(FeedBounds, AFeedYamlCppReadsAsUtf16IsStillRead) {
  // The bound has to let ordinary UTF-16 feeds through, including nested flow collections, and not
  // just refuse the long ones.
  const auto config = read_feed_document(utf16le(feed_with("extra: [[a, b], {c: d}]")));
  ASSERT_TRUE(config.has_value()) << config.error().message;
  EXPECT_EQ(config->files.size(), 1u);
}

TEST(FeedBounds, AFlowStyleFeedOfManyComponentsIsRead) {
  std::string text(kHead);
  text += "componments: [";
  for (int i = 0; i < 500; ++i) {
    // Doubled braces are literal ones to fmt. Braces, colons and commas between fields come to 12
    // per component, about 6,000 in all, which stays below 16384. The comma left after the last
    // component is allowed in a YAML flow sequence and adds no 501st entry.
    text += fmt::format(
        "{{role: r{0}, version: v, url: 'https://h.example/{0}.zip', md5: m, size: 1}}, ", i);
  }
  text += "]\n";
  const auto config = read_feed_document(text);
  ASSERT_TRUE(config.has_value()) << config.error().message;
  EXPECT_EQ(config->componments.size(), 500u);
}

TEST(FeedBounds, AFeedWhoseTextOutgrowsTheCapIsRefusedLikeALargeBody) {
  // Each 0x80 is three bytes of text: as "€" in windows-1252, as U+FFFD when read as UTF-8.
  const auto feed_of = [](std::size_t high_bytes) {
    // The high bytes sit in a comment, so decoding them changes the length of the text but not the
    // feed's content.
    return padded_feed(512) + "#" + std::string(high_bytes, '\x80') + "\n";
  };
  const std::string small = feed_of(1 << 20);        // 3 MiB of text
  // The body is 1.5 MiB, less than the 3 MiB of text accepted in the small case, so the refusal
  // has to come from the decoded length and not from the bytes received.
  const std::string large = feed_of(3 * (1 << 19));  // 4.5 MiB of text
  LocalServer server([&](httplib::Server& s) {
    // The first path part picks the body and the second the charset. For "utf8" the header names
    // no charset, which makes UTF-8 the choice and each 0x80 an invalid byte.
    s.Get(R"(/(\w+)/(\w+)/latest-mac.yml)",
          [&](const httplib::Request& req, httplib::Response& res) {
            const std::string type =
                req.matches[2] == "latin" ? "text/yaml; charset=windows-1252" : "text/yaml";
            res.set_content(req.matches[1] == "small" ? small : large, type);
          });
  });
  const HttpClient client(HttpClientSettings{});
  for (const std::string size : {"small", "large"}) {
    for (const std::string charset : {"latin", "utf8"}) {
      SCOPED_TRACE(size + " " + charset);
      const auto config =
          parse_yml(client, server.url("/" + size + "/" + charset + "/latest-mac.yml"), "");
      if (size == "small") {
        ASSERT_TRUE(config.has_value()) << config.error().message;
      } else {
        ASSERT_FALSE(config.has_value());
        EXPECT_EQ(config.error().message, kFeedTooLarge);
      }
    }
  }
}

TEST(FeedBounds, AnEndlessLocalFeedIsCutOffAtTheCap) {
  // /dev/zero never reaches an end and has no useful file size, so the reader must count the bytes
  // as it reads them.
  const auto config = parse_yml_from_file("/dev/zero");
  ASSERT_FALSE(config.has_value());
  EXPECT_EQ(config.error().message, kFeedTooLarge);
}

}  // namespace
}  // namespace tavrin
