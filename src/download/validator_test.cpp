#include "download/validator.hpp"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

TEST(ResumeValidator, AStrongETagFirstThenLastModified) {
  const std::string date = "Wed, 21 Oct 2015 07:28:00 GMT";
  struct Case {
    std::string name;
    HeaderList headers;
    std::string validator;
  };
  const std::vector<Case> cases = {
      {"strong ETag and Last-Modified", {{"ETag", "\"a1\""}, {"Last-Modified", date}}, "\"a1\""},
      {"header names in any case", {{"etag", "\"a1\""}}, "\"a1\""},
      {"weak ETag falls back", {{"ETag", "W/\"a1\""}, {"Last-Modified", date}}, date},
      {"weak ETag alone", {{"ETag", "W/\"a1\""}}, ""},
      {"empty ETag falls back", {{"ETag", ""}, {"Last-Modified", date}}, date},
      {"Last-Modified alone", {{"Last-Modified", date}}, date},
      {"neither", {{"Content-Length", "10"}}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resume_validator(ResponseHead{200, c.headers}), c.validator) << c.name;
  }
}

}  // namespace
}  // namespace tavrin
