// Feeds made to take memory, time or page space out of all proportion to what they say.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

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
  const std::string huge(1 << 20, '9');
  const std::string component = "componments: [{role: r, version: v, url: u, md5: m, size: 1}]\n";
  struct Case {
    std::string name;
    std::string text;
    std::string error_start;
  };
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
    EXPECT_LT(message.size(), 300u);
  }
}

TEST(FeedBounds, AnEndlessHttpBodyIsCutOffAtTheCap) {
  constexpr std::size_t kGiveUp = 64 << 20;  // only reached when the reader never stops
  std::atomic<std::size_t> sent = 0;
  std::atomic<int> hits = 0;
  LocalServer server([&](httplib::Server& s) {
    s.Get("/latest-mac.yml", [&](const httplib::Request&, httplib::Response& res) {
      ++hits;
      res.set_chunked_content_provider("text/yaml", [&](size_t, httplib::DataSink& sink) {
        const std::string comment = "#" + std::string(65535, 'x');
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
  EXPECT_EQ(hits, 1);
  // What the connection's buffers took in before it closed, far from the give-up point.
  EXPECT_LT(sent, kGiveUp / 2);
}

TEST(FeedBounds, AFeedOfExactlyTheCapIsReadAndOneByteMoreIsNot) {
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
  for (const std::string folder : {"at", "over"}) {
    SCOPED_TRACE(folder);
    const auto from_http = parse_yml(client, server.url("/" + folder + "/latest-mac.yml"), "");
    const auto from_file = parse_yml_from_file((temp / folder / "latest-mac.yml").string());
    for (const auto* config : {&from_http, &from_file}) {
      if (folder == "at") {
        ASSERT_TRUE(config->has_value()) << config->error().message;
        EXPECT_EQ((*config)->componments.size(), 2u);
      } else {
        ASSERT_FALSE(config->has_value());
        EXPECT_EQ(config->error().message, kFeedTooLarge);
      }
    }
  }
}

TEST(FeedBounds, AnEndlessLocalFeedIsCutOffAtTheCap) {
  const auto config = parse_yml_from_file("/dev/zero");
  ASSERT_FALSE(config.has_value());
  EXPECT_EQ(config.error().message, kFeedTooLarge);
}

}  // namespace
}  // namespace tavrin
