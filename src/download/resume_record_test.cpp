/*
 * Tests the resume record from its text form to the decision to resume. Records are written and
 * parsed back, measured against the length limit, damaged in one way at a time, and compared with
 * facts that agree or differ in a chosen point. The refusal tests compare the exact message, so a
 * record refused for the wrong reason fails too. Most records come from two_parts, whose ranges
 * must match what plan_parts yields for kTotal.
 */
#include "download/resume_record.hpp"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

constexpr std::uint64_t kTotal = 52428801;  // two parts: 0-26214400, 26214401-52428800

// The offsets are absolute positions in the file, not counts within a part: a second part with
// nothing written has offset 26214401, not 0.
ResumeRecord two_parts(std::uint64_t offset0, std::uint64_t offset1) {
  return {"http://h/a.zip?t=1.0",
          kTotal,
          "\"v1\"",
          {{{0, 26214400}, offset0}, {{26214401, 52428800}, offset1}}};
}

TEST(ResumeRecord, LiesBesideTheTargetAndSurvivesItsOwnText) {
  EXPECT_EQ(resume_record_path("/c/app-1.0.zip"), "/c/app-1.0.zip.resume");
  const ResumeRecord record = two_parts(1000, 30000000);
  const auto parsed = parse_record(record_text(record));
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
  EXPECT_EQ(*parsed, record);
  // The first part adds 1000 bytes and the second 30000000 - 26214401 = 3785599, so the total is
  // 3786599.
  EXPECT_EQ(recorded_bytes(record), 1000u + (30000000u - 26214401u));
}

TEST(ResumeRecord, NoRecordIsLongerThanTheLongestForItsAddressAndValidator) {
  constexpr std::uint64_t kMost = UINT64_MAX;
  // Covers an ordinary record, one with several parts and all numbers at their widest, and one
  // whose address and validator grow when written as JSON.
  const std::vector<ResumeRecord> records = {
      two_parts(1000, 30000000),
      {"http://h/a.zip?t=1.0",
       kMost,
       "\"v1\"",
       {{{kMost, kMost}, kMost},
        {{kMost, kMost}, kMost},
        {{kMost, kMost}, kMost},
        {{kMost, kMost}, kMost}}},
      // Escaped and replaced characters are longer in the text than in the address.
      {"http://h/\"\\\x01\x1f\xff\xfe.zip", kMost, "W/\"\x02\"", {{{0, kMost}, kMost}}},
  };
  for (const auto& record : records) {
    EXPECT_LE(record_text(record).size(), longest_record_text(record.url, record.validator))
        << record.url;
  }
}

TEST(ResumeRecord, DamagedTextIsRefusedWithItsReason) {
  // A well-formed record to cut in half below; without its closing brace the text no longer
  // parses.
  const std::string good = record_text(two_parts(0, 26214401));
  struct Case {
    std::string text;
    std::string reason;
  };
  // The cases follow the order of the checks in parse_record. A missing format gives the same
  // reason as a wrong one, and numbers that are negative, fractional or held in a string count as
  // missing.
  const std::vector<Case> cases = {
      {"", "not JSON"},
      {good.substr(0, good.size() / 2), "not JSON"},
      {"[1,2]", "not a JSON object"},
      {R"({"format":2,"url":"u","total":1,"validator":"v","parts":[]})", "unknown format"},
      {R"({"url":"u","total":1,"validator":"v","parts":[]})", "unknown format"},
      {R"({"format":1,"url":"u","total":-1,"validator":"v","parts":[]})",
       "url, total or validator missing"},
      {R"({"format":1,"url":"u","total":"1","validator":"v","parts":[]})",
       "url, total or validator missing"},
      {R"({"format":1,"url":7,"total":1,"validator":"v","parts":[]})",
       "url, total or validator missing"},
      {R"({"format":1,"url":"u","total":1,"validator":"v"})", "no list of parts"},
      {R"({"format":1,"url":"u","total":1,"validator":"v","parts":[{"first":0,"last":0}]})",
       "a part without first, last and offset"},
      {R"({"format":1,"url":"u","total":1,"validator":"v","parts":[{"first":0,"last":0,"offset":0.5}]})",
       "a part without first, last and offset"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_record(c.text);
    // Must stop the test on success, since the next line reads the error, which exists only after
    // a failure.
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error().message, c.reason) << c.text;
  }
}

TEST(ResumeRecord, OnlyARecordTrueToTheProbeAndTheFileIsSound) {
  // The file size lies between the largest offset used in the sound unfinished case, 30000000, and
  // the total, so neither size check fails unless a case changes something.
  const ResumeFacts facts{"http://h/a.zip?t=1.0", kTotal, "\"v1\"", 40000000};
  struct Case {
    std::string name;
    ResumeRecord record;
    ResumeFacts facts;
    std::string reason;  // empty: sound
  };
  // Offsets 10 and 26214401 lie within their parts and the file, so each variant built on them is
  // refused for the one field it changes.
  ResumeRecord other_url = two_parts(10, 26214401);
  other_url.url = "http://h/a.zip?t=1.1";
  ResumeRecord other_total = two_parts(10, 26214401);
  other_total.total = kTotal + 1;
  ResumeRecord other_validator = two_parts(10, 26214401);
  other_validator.validator = "\"v2\"";
  ResumeRecord no_validator = two_parts(10, 26214401);
  no_validator.validator.clear();
  // The remaining part still matches the plan's first range; only the count gives it away.
  ResumeRecord one_part = two_parts(10, 26214401);
  one_part.parts.pop_back();
  // The count stays at two, so this one is caught by comparing the ranges: 26214402 against the
  // planned 26214401.
  ResumeRecord shifted = two_parts(10, 26214401);
  shifted.parts[1].range.first += 1;
  // Emptied to match the record above: the two validators are then equal, and only the rule
  // against empty ones can refuse them.
  ResumeFacts no_validator_facts = facts;
  no_validator_facts.validator.clear();
  // Long enough for the first part's offset of 10 but not for the second's 30000000, so the loop
  // has to reach the second part.
  ResumeFacts short_file = facts;
  short_file.file_size = 26214400;
  // One byte over the total is enough to be refused, even though the offsets themselves are in
  // order.
  ResumeFacts long_file = facts;
  long_file.file_size = kTotal + 1;
  // The whole download sits on every upper limit at once: both offsets are one past their last
  // byte, and the second equals the file size of 52428801.
  const std::vector<Case> cases = {
      {"both parts under way", two_parts(10, 30000000), facts, ""},
      {"both parts whole",
       two_parts(26214401, 52428801),
       {facts.url, kTotal, "\"v1\"", kTotal},
       ""},
      {"nothing written yet", two_parts(0, 26214401), facts, ""},
      {"another address", other_url, facts, "it is for \"http://h/a.zip?t=1.1\""},
      {"another size", other_total, facts, "it is for 52428802 bytes, the server has 52428801"},
      {"another validator", other_validator, facts,
       "it is for version \"\\\"v2\\\"\", the server has \"\\\"v1\\\"\""},
      {"a record without validator", no_validator, no_validator_facts,
       "it is for version \"\", the server has \"\""},
      {"fewer parts than the plan", one_part, facts, "its parts are not the plan for that size"},
      {"ranges that are not the plan", shifted, facts, "its parts are not the plan for that size"},
      {"an offset before its part", two_parts(10, 26214400), facts,
       "offset 26214400 lies outside its part 26214401-52428800"},
      {"an offset past its part", two_parts(26214402, 26214401), facts,
       "offset 26214402 lies outside its part 0-26214400"},
      {"bytes beyond the file's end", two_parts(10, 30000000), short_file,
       "it claims bytes up to 30000000, the file has 26214400"},
      {"a file longer than the whole", two_parts(10, 30000000), long_file,
       "the file has 52428802 bytes, more than the whole"},
      {"no size", two_parts(10, 30000000), {facts.url, 0, "\"v1\"", 0}, "the server names no size"},
  };
  for (const auto& c : cases) {
    const auto checked = check_record(c.record, c.facts);
    // Success is turned into an empty string, so sound and refused cases share one comparison.
    EXPECT_EQ(checked ? std::string() : checked.error().message, c.reason) << c.name;
  }
}

}  // namespace
}  // namespace tavrin
