#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "download/resume_journal.hpp"

namespace tavrin {

// How a transfer begins: from zero, or from the offsets of a sound control record.
struct TransferStart {
  std::vector<std::uint64_t> offsets;      // one per part of the plan; empty: from zero
  std::shared_ptr<ResumeJournal> journal;  // null: no record is kept
  std::uint64_t present = 0;               // bytes already in the file when resumed
};

// Decides from the probe's answer (size, validator) and the record beside the target whether the
// download resumes. Only a known size with a validator keeps a record; a record that is missing,
// unreadable, longer than any record of the download can be (longest_record_text; it is read no
// further) or not sound (check_record) is passed over with the reason in the log, and the
// transfer starts from zero. Touches no file.
TransferStart choose_transfer_start(const std::string& url, const std::filesystem::path& target,
                                    std::optional<std::uint64_t> total,
                                    const std::string& validator);

}  // namespace tavrin
