#include "download/transfer_start.hpp"

#include <fmt/core.h>

#include <string_view>
#include <system_error>

#include "core/bounded_read.hpp"
#include "core/log.hpp"
#include "core/quoted_text.hpp"
#include "download/part_plan.hpp"

namespace tavrin {
namespace {

constexpr std::string_view kLongerThanAnyRecord = "longer than any record of this download";

// Whether the target is a regular file of that one name: bytes written into a link or a name
// shared with a file elsewhere would land outside the download's folder.
bool plain_file(const std::filesystem::path& target) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(target, error))) {
    return false;
  }
  return std::filesystem::hard_link_count(target, error) == 1 && !error;
}

// The record beside the target when it may be resumed from; otherwise the reason it may not.
Result<ResumeRecord> sound_record(const std::filesystem::path& record_path,
                                  const ResumeFacts& facts, const std::filesystem::path& target) {
  // Read no further than a record of this download can reach: whatever lies there, however
  // large, costs no more.
  const auto text = read_regular_file_bounded(
      record_path, longest_record_text(facts.url, facts.validator), kLongerThanAnyRecord);
  if (!text && text.error().message == kLongerThanAnyRecord) {
    return fail(fmt::format("it is damaged: {}", kLongerThanAnyRecord));
  }
  if (!text) return fail("it can't be read: " + text.error().message);
  auto record = parse_record(*text);
  if (!record) return fail("it is damaged: " + record.error().message);
  if (!plain_file(target)) return fail("the file is missing or not a plain file");
  if (auto checked = check_record(*record, facts); !checked) {
    return std::unexpected(checked.error());
  }
  return record;
}

}  // namespace

TransferStart choose_transfer_start(const std::string& url, const std::filesystem::path& target,
                                    std::optional<std::uint64_t> total,
                                    const std::string& validator) {
  auto& log = logger(LogTarget::Download);
  const auto record_path = resume_record_path(target);
  std::error_code error;
  const bool has_record = std::filesystem::exists(record_path, error);
  const bool resumable = total.value_or(0) > 0 && !validator.empty();
  if (!resumable) {
    if (has_record) {
      log.info("resume record {} ignored: the server names no size or no validator",
               quote_text(record_path.string()));
    }
    return {};
  }

  const PartPlan plan = plan_parts(*total);
  ResumeRecord fresh{url, *total, validator, {}};
  for (const auto& range : plan.parts) fresh.parts.push_back({range, range.first});
  if (has_record) {
    const auto file_size = std::filesystem::file_size(target, error);
    const ResumeFacts facts{url, *total, validator, error ? 0 : file_size};
    auto record = sound_record(record_path, facts, target);
    if (record) {
      TransferStart start;
      for (const auto& part : record->parts) start.offsets.push_back(part.offset);
      start.present = recorded_bytes(*record);
      start.journal = std::make_shared<ResumeJournal>(record_path, std::move(*record));
      return start;
    }
    log.info("resume record {} ignored: {}", quote_text(record_path.string()),
             record.error().message);
  } else {
    log.debug("no resume record {}", quote_text(record_path.string()));
  }
  return {{}, std::make_shared<ResumeJournal>(record_path, std::move(fresh)), 0};
}

}  // namespace tavrin
