#include "parser/url_rules.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tavrin {
namespace {

TEST(ConvertToAbsoluteUrl, ResolvesBesideTheFeed) {
  const std::string base = "https://conf.example/config/mac/a/b/c/latest-mac.yml?t=1#top";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"x.zip", "https://conf.example/config/mac/a/b/c/x.zip"},
      {"/x.zip", "https://conf.example/config/mac/a/b/c/x.zip"},
      {"files/x.zip", "https://conf.example/config/mac/a/b/c/files/x.zip"},
      {"../x.zip", "https://conf.example/config/mac/a/b/x.zip"},
      {"//cdn/x.zip", "https://conf.example/cdn/x.zip"},
      {"/bin/c.zip", "https://conf.example/config/mac/a/b/c/bin/c.zip"},
      {"x.zip?t=2", "https://conf.example/config/mac/a/b/c/x.zip?t=2"},
      {"Big File.zip", "https://conf.example/config/mac/a/b/c/Big%20File.zip"},
      {"Big%20File.zip", "https://conf.example/config/mac/a/b/c/Big%20File.zip"},
      // Anything beginning with "http" is taken as it is, even a relative name.
      {"https://other.example/x.zip", "https://other.example/x.zip"},
      {"httpdocs/c.zip", "httpdocs/c.zip"},
      {"http", "http"},
      {"HTTPS://other.example/x.zip", "https://other.example/x.zip"},
  };
  for (const auto& [address, expected] : cases) {
    const auto absolute = convert_to_absolute_url(base, address);
    ASSERT_TRUE(absolute.has_value()) << address << ": " << absolute.error().message;
    EXPECT_EQ(*absolute, expected) << address;
  }
}

TEST(ConvertToAbsoluteUrl, AnErrorShowsOnlyAPrefixOfAHugeAddress) {
  const std::string huge(1 << 20, 'x');
  const auto absolute = convert_to_absolute_url("latest-mac.yml", huge);
  ASSERT_FALSE(absolute.has_value());
  EXPECT_NE(absolute.error().message.find("... (1048576 bytes)"), std::string::npos)
      << absolute.error().message.substr(0, 200);
  EXPECT_LT(absolute.error().message.size(), 300u);
}

TEST(ConvertToAbsoluteUrl, FailsWithoutAnAbsoluteBase) {
  const auto absolute = convert_to_absolute_url("latest-mac.yml", "x.zip");
  ASSERT_FALSE(absolute.has_value());
  EXPECT_TRUE(absolute.error().message.starts_with(
      "cannot resolve \"x.zip\": the base \"latest-mac.yml\" is not an absolute URL"))
      << absolute.error().message;
}

TEST(GetFilenameFromUrl, LastNameOfThePath) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"https://h.example/a/b/Comp.ZIP?x=1", "Comp.ZIP"},
      {"https://h.example/a/b/Big%20File.zip#part", "Big%20File.zip"},
      {"https://h.example/a/Big File.zip", "Big%20File.zip"},
      {"https://h.example/a/b/", "b"},
      {"https://h.example/a/b/.", "b"},
      {"file:///tmp/x.zip", "x.zip"},
      {"https://h.example/", std::nullopt},
      {"https://h.example", std::nullopt},
      {"https://h.example/a/..", std::nullopt},
      {"components/x.zip", std::nullopt},
      {"/tmp/x.zip", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [address, expected] : cases) {
    EXPECT_EQ(get_filename_from_url(address), expected) << address;
  }
}

}  // namespace
}  // namespace tavrin
