/*
 * Checks the choice of the feed location with a table of cases, each giving FEED_URL, the
 * arguments and a bundle folder, and expecting both the result and the exact log lines. The
 * overload that takes the folder is used, so nothing depends on where the test program lies.
 */
#include "app/feed_location.hpp"

#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tavrin {
namespace {

using testing::LogCapture;
using testing::ScopedEnv;
using testing::TempDir;

// The log lines are part of the check: a case without a "check local yml path" line shows that the
// search ended before the local file.
TEST(GetFeedUrlFromEnv, SourcesInTheirOrderWithTheirLogLines) {
  TempDir with_file;
  TempDir without_file;
  testing::write_file(with_file / "application" / "latest-mac.yml", "version: 1\n");
  const std::string local = (with_file / "application" / "latest-mac.yml").string();
  // Nothing is created at this path; it serves only to build the expected log line.
  const std::string missing = (without_file / "application" / "latest-mac.yml").string();

  struct Case {
    std::string name;
    std::optional<std::string> feed_url;  // FEED_URL, unset when nothing
    std::vector<std::string> args;
    // Points at one of the two folders above, which outlive the table.
    const TempDir* bundle;  // nullptr: no bundle folder
    std::optional<std::string> result;
    std::vector<std::string> lines;
  };
  // The first two cases use the folder that has the file, so they also show that FEED_URL and the
  // argument outrank it.
  const std::vector<Case> cases = {
      {"FEED_URL ending in a slash",
       "https://feed.example/x/",
       {"prog"},
       &with_file,
       "https://feed.example/x/latest-mac.yml",
       {"get feed url from env: https://feed.example/x/", R"(args: ["prog"])"}},
      {"the first --feed-url argument beats FEED_URL and the local file",
       "https://feed.example/env.yml",
       {"prog", "--feed-url", "https://feed.example/arg/", "--feed-url", "later"},
       &with_file,
       "https://feed.example/arg/latest-mac.yml",
       {"get feed url from env: https://feed.example/env.yml",
        R"(args: ["prog", "--feed-url", "https://feed.example/arg/", "--feed-url", "later"])"}},
      {"--feed-url as the last argument keeps FEED_URL",
       "https://feed.example/env.yml",
       {"prog", "--feed-url"},
       &without_file,
       "https://feed.example/env.yml",
       {"get feed url from env: https://feed.example/env.yml", R"(args: ["prog", "--feed-url"])"}},
      {"--feed-url as the last argument and no local file",
       std::nullopt,
       {"prog", "--feed-url"},
       &without_file,
       std::nullopt,
       {R"(args: ["prog", "--feed-url"])", "check local yml path: " + missing + ", exist false"}},
      {"empty FEED_URL counts as not found",
       "",
       {"prog"},
       &without_file,
       std::nullopt,
       {"get feed url from env: ", R"(args: ["prog"])",
        "check local yml path: " + missing + ", exist false"}},
      {"the local file beside the bundle",
       std::nullopt,
       {"prog", "--debug"},
       &with_file,
       local,
       {R"(args: ["prog", "--debug"])", "check local yml path: " + local + ", exist true"}},
      {"no bundle folder", std::nullopt, {"prog"}, nullptr, std::nullopt, {R"(args: ["prog"])"}},
      {"arguments are quoted with escapes",
       std::nullopt,
       {"/Apps/My App", "say \"hi\"", "a\\b\nc"},
       nullptr,
       std::nullopt,
       {R"(args: ["/Apps/My App", "say \"hi\"", "a\\b\nc"])"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set anew for each case, so no value carries over from the one before.
    ScopedEnv feed_url("FEED_URL", c.feed_url);
    LogCapture log;
    const auto bundle =
        c.bundle ? std::optional<std::filesystem::path>(c.bundle->path()) : std::nullopt;
    EXPECT_EQ(get_feed_url_from_env(c.args, bundle), c.result);
    // Compares the whole list, so an extra, missing or reordered line fails too.
    EXPECT_EQ(log.messages("tavrin"), c.lines);
  }
}

}  // namespace
}  // namespace tavrin
