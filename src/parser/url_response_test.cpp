#include "parser/url_response.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "support/release_site.hpp"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

HttpClient client_with(const RetryPolicy& policy) {
  HttpClientSettings settings;
  settings.retry = policy;
  return HttpClient(settings);
}

TEST(UrlResponse, ABusyFeedIsAFailedAttemptTriedAgainAfterItsRetryAfter) {
  testing::ReleaseSite site;
  site.put("/latest-mac.yml", "version: 1\n");
  site.busy("/latest-mac.yml", 1, "1");
  testing::LogCapture log;
  const auto response = get_url_response(client_with({}), site.url("/latest-mac.yml"));
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->head.status, 200);
  EXPECT_EQ(response->body.value_or(""), "version: 1\n") << "the second answer is the document";
  const auto arrivals = site.arrivals();
  ASSERT_EQ(arrivals.size(), 2u);
  EXPECT_GE(arrivals[1].at - arrivals[0].at, 1000ms);
  EXPECT_LE(arrivals[1].at - arrivals[0].at, 2200ms);
  EXPECT_THAT(log.messages("tavrin::parser"),
              ElementsAre("1 / 2, get " + site.url("/latest-mac.yml") + " error status 503"));
}

TEST(UrlResponse, TwoBusyAnswersAreNoResponseAndTheAttemptsStayTwo) {
  testing::ReleaseSite site;
  site.put("/latest-mac.yml", "version: 1\n");
  site.busy("/latest-mac.yml", 5);
  const auto response = get_url_response(
      client_with({.base = 5ms, .cap = 10ms, .retry_after_cap = 1s}), site.url("/latest-mac.yml"));
  EXPECT_FALSE(response.has_value());
  EXPECT_EQ(site.arrivals().size(), 2u);
}

}  // namespace
}  // namespace tavrin
