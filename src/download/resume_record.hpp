#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "download/part_plan.hpp"

namespace tavrin {

// One part of a partial download: the bytes of its range before `offset` are in the file.
struct PartProgress {
  PartRange range;
  std::uint64_t offset = 0;

  bool operator==(const PartProgress&) const = default;
};

// The control record kept beside a partial download, "{file name}.resume": which address and
// version of the file the bytes belong to and how far each part has got. A JSON object:
//   {"format":1,"url":"…?t=1.0","total":N,"validator":"\"etag\"",
//    "parts":[{"first":0,"last":L,"offset":O},…]}
struct ResumeRecord {
  std::string url;  // as requested, query included
  std::uint64_t total = 0;
  std::string validator;  // a strong ETag or a strong Last-Modified (resume_validator)
  std::vector<PartProgress> parts;

  bool operator==(const ResumeRecord&) const = default;
};

std::filesystem::path resume_record_path(const std::filesystem::path& target);

std::string record_text(const ResumeRecord& record);
// The longest record_text of a record for this address and validator: every part of the largest
// plan, every number at its widest. A longer file beside the download is no record of it.
std::size_t longest_record_text(const std::string& url, const std::string& validator);
// Fails with the reason when the text is not a record of this format.
Result<ResumeRecord> parse_record(std::string_view text);

// The bytes the record says are in the file.
std::uint64_t recorded_bytes(const ResumeRecord& record);

// What the download about to start knows for sure: the probe's answer and the file on disk.
struct ResumeFacts {
  std::string url;
  std::uint64_t total = 0;
  std::string validator;
  std::uint64_t file_size = 0;
};

// Succeeds when the record may be trusted to resume from: the same address, size and validator
// as the probe, the parts of the plan for that size, each offset within its part (up to one past
// its last byte) and none beyond the file's end, and no file longer than the whole. Otherwise
// fails with the reason.
Result<void> check_record(const ResumeRecord& record, const ResumeFacts& facts);

}  // namespace tavrin
