#include "parser/url_response.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "support/release_site.hpp"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using ::testing::StartsWith;

HttpClient client_with(const RetryPolicy& policy) {
  HttpClientSettings settings;
  settings.retry = policy;
  return HttpClient(settings);
}

TEST(UrlResponse, ABusyFeedIsWaitedOutForItsRetryAfterWithoutSpendingAnAttempt) {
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
  const auto lines = log.messages("tavrin::parser");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], StartsWith(site.url("/latest-mac.yml") +
                                   " busy (status 503, Retry-After 1): trying again in"));
}

TEST(UrlResponse, BusyAnswersSpendNoAttemptUntilThePatienceIsSpent) {
  const RetryPolicy fast{.base = 5ms,
                         .cap = 10ms,
                         .retry_after_cap = 1s,
                         .busy_base = 5ms,
                         .busy_cap = 20ms,
                         .patience = 10s};
  struct Row {
    std::string name;
    std::chrono::milliseconds patience;
    bool served;
    std::size_t requests;
  };
  for (const Row& row :
       {Row{"patience lasts: six busy answers, then the feed", 10s, true, 7},
        Row{"no patience: two busy answers are the two attempts", 0ms, false, 2}}) {
    SCOPED_TRACE(row.name);
    testing::ReleaseSite site;
    site.put("/latest-mac.yml", "version: 1\n");
    site.busy("/latest-mac.yml", 6);
    RetryPolicy policy = fast;
    policy.patience = row.patience;
    const auto response = get_url_response(client_with(policy), site.url("/latest-mac.yml"));
    EXPECT_EQ(response.has_value(), row.served);
    EXPECT_EQ(site.arrivals().size(), row.requests);
  }
}

}  // namespace
}  // namespace tavrin
