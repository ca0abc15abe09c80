#include "core/response_head_parser.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace tavrin {
namespace {

using ::testing::ElementsAreArray;

struct HeadCase {
  std::string name;
  std::vector<std::string> lines;
  long status;
  bool complete;
  std::vector<std::size_t> ended_at;  // lines for which feed reported the final head's end
  HeaderList headers;
};

// A failing row is named, not dumped as bytes.
void PrintTo(const HeadCase& c, std::ostream* out) { *out << c.name; }

class ResponseHeadParserTest : public ::testing::TestWithParam<HeadCase> {};

TEST_P(ResponseHeadParserTest, FollowsHeadsToTheFinalResponse) {
  const HeadCase& c = GetParam();
  ResponseHeadParser parser;
  std::vector<std::size_t> ended_at;
  for (std::size_t i = 0; i < c.lines.size(); ++i) {
    if (parser.feed(c.lines[i])) ended_at.push_back(i);
  }
  EXPECT_EQ(parser.head().status, c.status);
  EXPECT_EQ(parser.complete(), c.complete);
  EXPECT_THAT(ended_at, ElementsAreArray(c.ended_at));
  EXPECT_THAT(parser.head().headers, ElementsAreArray(c.headers));
}

const HeadCase kCases[] = {
    {"FinalHead",
     {"HTTP/1.1 200 OK\r\n", "Content-Type:  text/plain \r\n", "\r\n"},
     200,
     true,
     {2},
     {{"Content-Type", "text/plain"}}},
    {"BareNewlineEndsHead", {"HTTP/2 204 \r\n", "\n"}, 204, true, {1}, {}},
    {"HeadNotEndedYet", {"HTTP/1.1 200 OK\r\n", "X-A: 1\r\n"}, 200, false, {}, {{"X-A", "1"}}},
    {"StatusLineWithoutCode", {"HTTP/1.1\r\n", "\r\n"}, 0, false, {}, {}},
    {"RedirectThenFinal",
     {"HTTP/1.1 302 Found\r\n", "location: /next\r\n", "\r\n", "HTTP/1.1 200 OK\r\n", "X-A: 1\r\n",
      "\r\n"},
     200,
     true,
     {5},
     {{"X-A", "1"}}},
    {"RedirectNotYetAnswered",
     {"HTTP/1.1 301 Moved\r\n", "Location: /next\r\n", "\r\n"},
     301,
     false,
     {},
     {{"Location", "/next"}}},
    {"ThreeHundredWithoutLocationIsFinal",
     {"HTTP/1.1 304 Not Modified\r\n", "ETag: \"x\"\r\n", "\r\n"},
     304,
     true,
     {2},
     {{"ETag", "\"x\""}}},
    // curl follows only "Location:" at the start of a line, so this answer is the final one.
    {"SpacedLocationIsNotFollowed",
     {"HTTP/1.1 302 Found\r\n", "Location : /next\r\n", "\r\n"},
     302,
     true,
     {2},
     {{"Location", "/next"}}},
    {"InterimThenFinal",
     {"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 201 Created\r\n", "\r\n"},
     201,
     true,
     {3},
     {}},
    // curl reads on past a line of blanks, so the head is not over there.
    {"BlankSpaceLineDoesNotEndHead",
     {"HTTP/1.1 200 OK\r\n", "X-One: 1\r\n", " \r\n", "X-Two: 2\r\n", "\r\n"},
     200,
     true,
     {4},
     {{"X-One", "1"}, {"X-Two", "2"}}},
    // Trailers follow a closed head and belong to no head.
    {"TrailersAreNoPartOfTheFinalHead",
     {"HTTP/1.1 200 OK\r\n", "\r\n", "X-Checksum: abc\r\n", "\r\n"},
     200,
     true,
     {1},
     {}},
    {"LocationTrailerDoesNotMakeAFinalAnswerARedirect",
     {"HTTP/1.1 300 Multiple Choices\r\n", "\r\n", "Location: /x\r\n", "\r\n",
      "HTTP/1.1 200 OK\r\n", "X-A: 1\r\n", "\r\n"},
     300,
     true,
     {1},
     {}},
    {"RedirectTrailersStartNoHead",
     {"HTTP/1.1 302 Found\r\n", "Location: /next\r\n", "\r\n", "Location: /other\r\n", "X-A: 1\r\n",
      "HTTP/1.1 200 OK\r\n", "X-B: 2\r\n", "\r\n"},
     200,
     true,
     {7},
     {{"X-B", "2"}}},
    {"RedirectTrailersAreNoPartOfTheRedirect",
     {"HTTP/1.1 302 Found\r\n", "Location: /next\r\n", "\r\n", "Location: /other\r\n", "\r\n"},
     302,
     false,
     {},
     {{"Location", "/next"}}},
    // A status line counts only as the first line of a head: inside one it is a header line.
    {"StatusLikeHeaderInsideAHeadIsAHeader",
     {"HTTP/1.1 404 Not Found\r\n", "HTTP/1.1 200: OK\r\n", "\r\n"},
     404,
     true,
     {2},
     {{"HTTP/1.1 200", "OK"}}},
    {"StatusLikeHeaderKeepsTheRedirect",
     {"HTTP/1.1 302 Found\r\n", "Location: /next\r\n", "HTTP/1.1 200: OK\r\n", "\r\n",
      "HTTP/1.1 404 Not Found\r\n", "\r\n"},
     404,
     true,
     {5},
     {}},
    {"StatusLikeHeaderAfterARedirectIsAHeader",
     {"HTTP/1.1 301 Moved\r\n", "Location: /next\r\n", "\r\n", "HTTP/1.1 503 Busy\r\n",
      "HTTP/1.1 200 OK\r\n", "\r\n"},
     503,
     true,
     {5},
     {}},
    {"StatusLikeTrailerStartsNoHead",
     {"HTTP/1.1 200 OK\r\n", "\r\n", "HTTP/1.1 500 Oops\r\n", "\r\n"},
     200,
     true,
     {1},
     {}},
    {"FirstLineNotAStatusLine", {"X-A: 1\r\n", "\r\n"}, 0, false, {}, {{"X-A", "1"}}},
    {"NoStatusLineAfterInterim",
     {"HTTP/1.1 100 Continue\r\n", "\r\n", "X-A: 1\r\n", "HTTP/1.1 200 OK\r\n", "\r\n"},
     0,
     false,
     {},
     {{"X-A", "1"}}},
    // The code is the three digits after the protocol token and its spaces, as curl reads it.
    {"CodeAfterTwoSpaces", {"HTTP/1.1  206 Partial Content\r\n", "\r\n"}, 206, true, {1}, {}},
    {"CodeWithoutReason", {"HTTP/1.1 200\r\n", "\r\n"}, 200, true, {1}, {}},
    {"HttpTwoCode", {"HTTP/2 200\r\n", "\r\n"}, 200, true, {1}, {}},
    {"FourDigitCodeIsNone", {"HTTP/1.1 2000 OK\r\n", "\r\n"}, 0, false, {}, {}},
    {"TwoDigitCodeIsNone", {"HTTP/1.1 20 OK\r\n", "\r\n"}, 0, false, {}, {}},
    {"CodeBelowOneHundredIsNone", {"HTTP/1.1 099 X\r\n", "\r\n"}, 0, false, {}, {}},
    {"LettersForCodeAreNone", {"HTTP/1.1 OK\r\n", "\r\n"}, 0, false, {}, {}},
};

INSTANTIATE_TEST_SUITE_P(Lines, ResponseHeadParserTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tavrin
