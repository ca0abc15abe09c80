/*
 * Converts the state of a partial download to compact JSON text and back, then judges whether a
 * record read back still fits the download. The work is split in two: parse_record checks only the
 * form of the text, and check_record compares its content with the server's answer, the part plan
 * and the file's size. recorded_bytes relies on that second check, so it belongs after it.
 * longest_record_text goes through record_text itself, so its limit follows any change to the
 * format.
 */
#include "download/resume_record.hpp"

#include <fmt/core.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "core/quoted_text.hpp"

namespace tavrin {
namespace {

constexpr int kFormat = 1;

using Json = nlohmann::ordered_json;

// Only unsigned integers count; a negative or fractional number is a damaged record.
bool read_number(const Json& object, const char* key, std::uint64_t& value) {
  const auto it = object.find(key);
  // The JSON parser keeps a whole number past the 64-bit range as a floating one, so
  // 18446744073709551616 is refused here instead of wrapping.
  if (it == object.end() || !it->is_number_unsigned()) return false;
  value = it->get<std::uint64_t>();
  return true;
}

bool read_text(const Json& object, const char* key, std::string& value) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return false;
  value = it->get<std::string>();
  return true;
}

}  // namespace

std::filesystem::path resume_record_path(const std::filesystem::path& target) {
  std::filesystem::path path = target;
  path += ".resume";
  return path;
}

std::string record_text(const ResumeRecord& record) {
  Json parts = Json::array();
  for (const auto& part : record.parts) {
    parts.push_back(
        {{"first", part.range.first}, {"last", part.range.last}, {"offset", part.offset}});
  }
  const Json json = {{"format", kFormat},
                     {"url", record.url},
                     {"total", record.total},
                     {"validator", record.validator},
                     {"parts", parts}};
  // Replacement keeps addresses with odd bytes writable; such a record simply won't match.
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::size_t longest_record_text(const std::string& url, const std::string& validator) {
  constexpr std::uint64_t kWidest = std::numeric_limits<std::uint64_t>::max();
  // The real address and validator go in, because escaping can make them longer in the text than
  // in memory. Numbers are set to 18446744073709551615, whose 20 digits no other value exceeds.
  ResumeRecord widest{url, kWidest, validator, {}};
  widest.parts.assign(kMaxParts, PartProgress{{kWidest, kWidest}, kWidest});
  return record_text(widest).size();
}

Result<ResumeRecord> parse_record(std::string_view text) {
  // With exceptions turned off, malformed or empty text comes back as a discarded value, which
  // must be ruled out before anything else is asked of it.
  const Json json = Json::parse(text, nullptr, false);
  if (json.is_discarded()) return fail("not JSON");
  if (!json.is_object()) return fail("not a JSON object");
  std::uint64_t format = 0;
  // The format is judged before the other fields, so a record of another format is reported as
  // such and not as one with fields missing.
  if (!read_number(json, "format", format) || format != kFormat) return fail("unknown format");
  ResumeRecord record;
  if (!read_text(json, "url", record.url) || !read_number(json, "total", record.total) ||
      !read_text(json, "validator", record.validator)) {
    return fail("url, total or validator missing");
  }
  const auto parts = json.find("parts");
  if (parts == json.end() || !parts->is_array()) return fail("no list of parts");
  // An empty list passes here; whether the number of parts is right is left to check_record.
  for (const auto& part : *parts) {
    PartProgress progress;
    if (!part.is_object() || !read_number(part, "first", progress.range.first) ||
        !read_number(part, "last", progress.range.last) ||
        !read_number(part, "offset", progress.offset)) {
      return fail("a part without first, last and offset");
    }
    record.parts.push_back(progress);
  }
  return record;
}

// Expects offsets no lower than the start of their range, as check_record ensures; a lower one
// would wrap around to a huge unsigned number.
std::uint64_t recorded_bytes(const ResumeRecord& record) {
  std::uint64_t bytes = 0;
  for (const auto& part : record.parts) bytes += part.offset - part.range.first;
  return bytes;
}

Result<void> check_record(const ResumeRecord& record, const ResumeFacts& facts) {
  // A file of unknown or no size has no parts worth resuming.
  if (facts.total == 0) return fail("the server names no size");
  if (record.url != facts.url) return fail("it is for " + quote_text(record.url));
  if (record.total != facts.total) {
    return fail(fmt::format("it is for {} bytes, the server has {}", record.total, facts.total));
  }
  // Two empty validators would compare equal without naming any version, so an empty one is
  // refused first.
  if (record.validator.empty() || record.validator != facts.validator) {
    return fail(fmt::format("it is for version {}, the server has {}", quote_text(record.validator),
                            quote_text(facts.validator)));
  }
  if (facts.file_size > facts.total) {
    return fail(fmt::format("the file has {} bytes, more than the whole", facts.file_size));
  }
  const PartPlan plan = plan_parts(facts.total);
  // The counts are compared first because the loop indexes both lists by the plan's length.
  bool same_ranges = plan.parts.size() == record.parts.size();
  for (std::size_t i = 0; same_ranges && i < plan.parts.size(); ++i) {
    same_ranges = plan.parts[i] == record.parts[i].range;
  }
  if (!same_ranges) return fail("its parts are not the plan for that size");
  for (const auto& part : record.parts) {
    // One past the last byte means the part is whole: for 0-26214400 the offsets 0 to 26214401
    // pass and 26214402 fails.
    if (part.offset < part.range.first || part.offset > part.range.last + 1) {
      return fail(fmt::format("offset {} lies outside its part {}-{}", part.offset,
                              part.range.first, part.range.last));
    }
    // This holds for a part not yet begun as well: its offset is its first byte, so the file must
    // reach at least that far.
    if (part.offset > facts.file_size) {
      return fail(
          fmt::format("it claims bytes up to {}, the file has {}", part.offset, facts.file_size));
    }
  }
  return {};
}

}  // namespace tavrin
