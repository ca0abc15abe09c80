/*
 * Checks which header resume_validator picks to name a file's version, using a table of header
 * sets and the expected text. An empty expectation means that nothing in the answer can vouch for
 * a later resume.
 */
#include "download/validator.hpp"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

TEST(ResumeValidator, AStrongETagFirstThenALastModifiedASecondOlderThanTheAnswer) {
  const std::string modified = "Wed, 21 Oct 2015 07:28:00 GMT";
  // One second is the smallest gap that makes a Last-Modified date strong, so this pair sits right
  // on the limit; the same two dates swapped or equal must give nothing.
  const std::string a_second_later = "Wed, 21 Oct 2015 07:28:01 GMT";
  struct Case {
    std::string name;
    HeaderList headers;
    std::string validator;
  };
  // A usable ETag needs no Date, while Last-Modified needs both dates to be readable. The expected
  // value is the header's own text, quotes included, not a parsed or rewritten form.
  const std::vector<Case> cases = {
      {"strong ETag and Last-Modified",
       {{"ETag", "\"a1\""}, {"Last-Modified", modified}, {"Date", a_second_later}},
       "\"a1\""},
      {"strong ETag without Date", {{"ETag", "\"a1\""}}, "\"a1\""},
      {"header names in any case", {{"etag", "\"a1\""}}, "\"a1\""},
      {"weak ETag falls back",
       {{"ETag", "W/\"a1\""}, {"Last-Modified", modified}, {"Date", a_second_later}},
       modified},
      {"weak ETag alone", {{"ETag", "W/\"a1\""}, {"Date", a_second_later}}, ""},
      {"empty ETag falls back",
       {{"ETag", ""}, {"Last-Modified", modified}, {"Date", a_second_later}},
       modified},
      {"Last-Modified a second before Date",
       {{"last-modified", modified}, {"date", a_second_later}},
       modified},
      {"Last-Modified a day before Date",
       {{"Last-Modified", modified}, {"Date", "Thu, 22 Oct 2015 07:28:00 GMT"}},
       modified},
      {"Last-Modified in the second of Date",
       {{"Last-Modified", modified}, {"Date", modified}},
       ""},
      {"Last-Modified after Date", {{"Last-Modified", a_second_later}, {"Date", modified}}, ""},
      {"Last-Modified without Date", {{"Last-Modified", modified}}, ""},
      {"Date that is no date", {{"Last-Modified", modified}, {"Date", "soon"}}, ""},
      {"Last-Modified that is no date", {{"Last-Modified", "yesterday"}, {"Date", modified}}, ""},
      {"weak ETag and Last-Modified without Date",
       {{"ETag", "W/\"a1\""}, {"Last-Modified", modified}},
       ""},
      {"neither", {{"Content-Length", "10"}, {"Date", a_second_later}}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resume_validator(ResponseHead{200, c.headers}), c.validator) << c.name;
  }
}

}  // namespace
}  // namespace tavrin
