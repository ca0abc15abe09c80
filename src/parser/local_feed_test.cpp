/*
 * Runs parse_yml_from_file on real files in a temporary folder. One test follows a good feed
 * through to its rewritten paths, its appended installer component and its log lines; the other
 * walks a table of broken inputs and checks the error text of each. Both build their feeds with
 * the same helper, which varies only the two addresses.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "parser/config_map.hpp"
#include "parser/feed_retrieval.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace tavrin {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::LogCapture;
using testing::TempDir;
using testing::write_file;

// Doubled braces are fmt's escape for literal ones. The archive address is printed first although
// it is the second parameter.
std::string feed(std::string_view component_url, std::string_view archive_url) {
  return fmt::format(
      "version: 2.4.1\n"
      "files: [{{url: '{}', sha512: c2hh, size: 9000}}]\n"
      "componments:\n"
      "  - {{role: resources, version: '1.0', url: '{}', md5: m1, size: 1}}\n",
      archive_url, component_url);
}

TEST(ParseYmlFromFile, AddressesBecomeFilesBesideTheFeed) {
  TempDir temp;
  const std::string dir = (temp / "feed").string();
  const std::string path = dir + "/latest-mac.yml";
  // The two addresses differ in what must survive: the query is dropped, the upper-case extension
  // is kept, and %20 stays undecoded.
  write_file(path, feed("https://h.example/a/b/Comp.ZIP?x=1", "https://h.example/r/app%201.zip"));
  // Remembered so that the last check can show that a local read adds nothing to the shared map.
  const std::size_t cached = CONFIG_MAP.size();

  LogCapture log;
  const auto config = parse_yml_from_file(path);
  ASSERT_TRUE(config.has_value()) << config.error().message;
  EXPECT_EQ(config->files[0].url, dir + "/app%201.zip");
  // The feed lists one component; the second is the installer, built from the feed's version and
  // the sha512 and size of files[0]. Asserted, since the lines below index into the list.
  ASSERT_EQ(config->componments.size(), 2u);
  EXPECT_EQ(config->componments[0].url, dir + "/Comp.ZIP");
  EXPECT_EQ(config->componments[1],
            (Component{"installer", "2.4.1", dir + "/app%201.zip", "c2hh", 9000}));
  EXPECT_THAT(log.messages("tavrin::parser"),
              ElementsAre("start get feed info from " + path,
                          "parse " + path + " finish, verison 2.4.1, component count 2"));
  EXPECT_EQ(CONFIG_MAP.size(), cached);
}

TEST(ParseYmlFromFile, BrokenInputIsAFailedRead) {
  TempDir temp;
  const std::string good = "https://h.example/c.zip";
  struct Case {
    std::string name;
    std::string path;     // relative to the temp folder, or absolute when it starts with "/"
    std::string content;  // nothing is written when empty
    std::string error;
  };
  const std::vector<Case> cases = {
      {"missing file", "none/latest-mac.yml", "", "No such file or directory (os error 2)"},
      {"a folder", "folder", "", "Is a directory (os error 21)"},
      {"invalid UTF-8", "bad/latest-mac.yml", "version: \xFF\n",
       "stream did not contain valid UTF-8"},
      {"not a feed", "yaml/latest-mac.yml", "version: 1\n", "missing field `files`"},
      {"relative component address", "rel/latest-mac.yml", feed("components/c.zip", good),
       "componments[0].url: \"components/c.zip\" is not an absolute URL with a file name"},
      {"archive address without a file name", "root/latest-mac.yml",
       feed(good, "https://h.example/"),
       "files[0].url: \"https://h.example/\" is not an absolute URL with a file name"},
      {"no parent folder", "/", "", "the local feed path \"/\" has no parent folder"},
      {"folder name not UTF-8", "\xFF/latest-mac.yml", feed(good, good),
       "\xEF\xBF\xBD/c.zip\" is not valid UTF-8"},
  };
  // Gives the "a folder" case a directory to open where a file is expected.
  std::filesystem::create_directories(temp / "folder");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.path.starts_with('/') ? c.path : (temp / c.path).string();
    // The missing file, the folder and the root have no content, so nothing is created for them.
    if (!c.content.empty()) write_file(path, c.content);
    const auto config = parse_yml_from_file(path);
    ASSERT_FALSE(config.has_value());
    // A substring is enough because some messages also hold the temporary folder's path, which
    // changes between runs.
    EXPECT_THAT(config.error().message, HasSubstr(c.error));
  }
}

}  // namespace
}  // namespace tavrin
