#include "report/bug_report_config.hpp"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

enum class Outcome { Undecodable, Unacceptable, Acceptable };

struct DecodeCase {
  const char* body;
  Outcome outcome;
};

class DecodeBugReportConfig : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeBugReportConfig, SortsReplies) {
  const auto& [body, outcome] = GetParam();
  const auto config = decode_bug_report_config(body);
  ASSERT_EQ(config.has_value(), outcome != Outcome::Undecodable)
      << (config ? "decoded" : config.error().message);
  if (config) {
    EXPECT_EQ(is_acceptable(*config), outcome == Outcome::Acceptable);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, DecodeBugReportConfig,
    ::testing::Values(
        DecodeCase{R"({"version":2,"server_url":"https://r.example/up"})", Outcome::Acceptable},
        DecodeCase{R"({"server_url":"https://r.example/up","version":2,"x":[1]})",
                   Outcome::Acceptable},
        DecodeCase{R"({"version":1,"server_url":"https://r.example/up"})", Outcome::Unacceptable},
        DecodeCase{R"({"version":2,"server_url":""})", Outcome::Unacceptable},
        DecodeCase{R"({"version":4294967295,"server_url":"u"})", Outcome::Unacceptable},
        // A line break in the URL would forge log lines.
        DecodeCase{R"({"version":2,"server_url":"https://r.example/\n[x] forged"})",
                   Outcome::Unacceptable},
        DecodeCase{R"({"version":4294967296,"server_url":"u"})", Outcome::Undecodable},
        DecodeCase{R"({"version":-2,"server_url":"u"})", Outcome::Undecodable},
        DecodeCase{R"({"version":2.0,"server_url":"u"})", Outcome::Undecodable},
        DecodeCase{R"({"version":"2","server_url":"u"})", Outcome::Undecodable},
        DecodeCase{R"({"server_url":"u"})", Outcome::Undecodable},
        DecodeCase{R"({"version":2})", Outcome::Undecodable},
        DecodeCase{R"({"version":2,"server_url":null})", Outcome::Undecodable},
        DecodeCase{R"([2,"u"])", Outcome::Undecodable},
        DecodeCase{R"({"version":2,"server_url":"u"} trailing)", Outcome::Undecodable},
        DecodeCase{"<html>502 Bad Gateway</html>", Outcome::Undecodable}));

}  // namespace
}  // namespace tavrin
