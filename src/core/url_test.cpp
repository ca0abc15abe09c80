#include "core/url.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tavrin {
namespace {

TEST(Url, ParseAcceptsOnlyAbsoluteUrlsOfItsSyntax) {
  struct Case {
    std::string text;
    std::optional<std::string> strict, lenient;  // the serialised form, nothing when refused
  };
  const std::vector<Case> cases = {
      {"https://h.example/a/b.zip?t=1#x", "https://h.example/a/b.zip?t=1#x",
       "https://h.example/a/b.zip?t=1#x"},
      {"HTTP://H.example:8080", "http://H.example:8080/", "http://H.example:8080/"},
      {"https://h.example/Big File.zip", std::nullopt, "https://h.example/Big%20File.zip"},
      {"file:///tmp/x.zip", "file:///tmp/x.zip", "file:///tmp/x.zip"},
      {"custom://h.example/x", std::nullopt, "custom://h.example/x"},
      {"a/b.zip", std::nullopt, std::nullopt},
      {"/tmp/x.zip", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto strict = Url::parse(c.text);
    const auto lenient = Url::parse(c.text, UrlSyntax::Lenient);
    EXPECT_EQ(strict ? std::optional(strict->text()) : std::nullopt, c.strict);
    EXPECT_EQ(lenient ? std::optional(lenient->text()) : std::nullopt, c.lenient);
    if (!strict) {
      EXPECT_FALSE(strict.error().message.empty());
    }
  }
}

TEST(Url, PartsAreGivenAsHeldAndMissingOnesAreNothing) {
  const auto url = Url::parse("http://us%40er:p%2Fw@h.example:3128/a%20b/c.zip?x=1#top");
  ASSERT_TRUE(url.has_value()) << url.error().message;
  EXPECT_EQ(url->part(UrlPart::Scheme), "http");
  EXPECT_EQ(url->part(UrlPart::User), "us%40er");
  EXPECT_EQ(url->part(UrlPart::Password), "p%2Fw");
  EXPECT_EQ(url->part(UrlPart::Host), "h.example");
  EXPECT_EQ(url->part(UrlPart::Port), "3128");
  EXPECT_EQ(url->part(UrlPart::Path), "/a%20b/c.zip");
  EXPECT_EQ(url->part(UrlPart::Query), "x=1");
  EXPECT_EQ(url->part(UrlPart::Fragment), "top");

  const auto bare = Url::parse("https://h.example");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->part(UrlPart::Path), "/");
  for (const auto part :
       {UrlPart::User, UrlPart::Password, UrlPart::Port, UrlPart::Query, UrlPart::Fragment}) {
    EXPECT_EQ(bare->part(part), std::nullopt);
  }
}

TEST(Url, ResolveLeavesTheBaseAsItWas) {
  const auto base = Url::parse("https://h.example/config/a/latest-mac.yml?t=1", UrlSyntax::Lenient);
  ASSERT_TRUE(base.has_value());
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"x.zip", "https://h.example/config/a/x.zip"},
      {"../x.zip", "https://h.example/config/x.zip"},
      {"/x.zip", "https://h.example/x.zip"},
      {"//cdn.example/x.zip", "https://cdn.example/x.zip"},
      {"Big File.zip", "https://h.example/config/a/Big%20File.zip"},
      {"http://other.example/y", "http://other.example/y"},
  };
  for (const auto& [reference, expected] : cases) {
    const auto resolved = base->resolve(reference);
    ASSERT_TRUE(resolved.has_value()) << reference << ": " << resolved.error().message;
    EXPECT_EQ(resolved->text(), expected) << reference;
  }
  EXPECT_EQ(base->text(), "https://h.example/config/a/latest-mac.yml?t=1");

  // The reference is read with the base's syntax.
  const auto strict = Url::parse("https://h.example/a/");
  ASSERT_TRUE(strict.has_value());
  EXPECT_FALSE(strict->resolve("custom://h.example/x").has_value());
  EXPECT_TRUE(base->resolve("custom://h.example/x").has_value());
}

TEST(Url, SetHostAndPort) {
  struct Case {
    std::string host_and_port;
    std::optional<std::string> result;  // nothing: refused, the URL stays as it was
  };
  const std::string original = "https://dl.example:8443/a/c.zip?t=1";
  const std::vector<Case> cases = {
      {"fallback.example", "https://fallback.example:8443/a/c.zip?t=1"},
      {"127.0.0.1:8080", "https://127.0.0.1:8080/a/c.zip?t=1"},
      {"[::1]:8080", "https://[::1]:8080/a/c.zip?t=1"},
      {"[::1]", "https://[::1]:8443/a/c.zip?t=1"},
      {"fallback.example:port", std::nullopt},
      {"fallback.example:", std::nullopt},
      {"bad host", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host_and_port);
    auto url = Url::parse(original);
    ASSERT_TRUE(url.has_value());
    const auto set = url->set_host_and_port(c.host_and_port);
    EXPECT_EQ(set.has_value(), c.result.has_value());
    EXPECT_EQ(url->text(), c.result.value_or(original));
  }
}

TEST(Url, DropQueryKeepsTheRest) {
  auto url = Url::parse("https://h.example/a/c.zip?t=1&u=2#frag");
  ASSERT_TRUE(url.has_value());
  url->drop_query();
  EXPECT_EQ(url->text(), "https://h.example/a/c.zip#frag");
  EXPECT_EQ(url->part(UrlPart::Query), std::nullopt);
}

TEST(PercentDecode, EscapesBecomeBytesAndStrayPercentSignsStay) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"p%40ss", "p@ss"},
      {"%2f%2F", "//"},
      {"50%", "50%"},
      {"%4", "%4"},
      {"%zz%41", "%zzA"},
      {"%%41", "%A"},
      {"a%00b", std::string("a\0b", 3)},
      {"", ""},
  };
  for (const auto& [text, decoded] : cases) EXPECT_EQ(percent_decode(text), decoded) << text;
}

}  // namespace
}  // namespace tavrin
