/*
 * Holds the latest offset of each part in memory and writes the whole record from there, with one
 * mutex around advance, flush and drop. Once drop has set its flag under that mutex, the other two
 * write nothing, so a late report from a part cannot bring the removed file back.
 */
#include "download/resume_journal.hpp"

#include <system_error>

#include "core/atomic_file.hpp"
#include "core/log.hpp"
#include "core/quoted_text.hpp"

namespace tavrin {

ResumeJournal::ResumeJournal(std::filesystem::path path, ResumeRecord record,
                             std::chrono::milliseconds interval)
    : path_(std::move(path)),
      record_(std::move(record)),
      validator_(record_.validator),
      interval_(interval) {}

void ResumeJournal::advance(std::size_t part, std::uint64_t offset) {
  std::lock_guard lock(mutex_);
  if (part >= record_.parts.size() || dropped_) return;
  record_.parts[part].offset = offset;
  if (!written_at_ || std::chrono::steady_clock::now() - *written_at_ >= interval_) write_locked();
}

void ResumeJournal::flush() {
  std::lock_guard lock(mutex_);
  if (!dropped_) write_locked();
}

void ResumeJournal::drop() {
  std::lock_guard lock(mutex_);
  dropped_ = true;
  std::error_code error;
  std::filesystem::remove(path_, error);
}

void ResumeJournal::write_locked() {
  // Stamped before the attempt, so after a failed write advance also waits out the interval before
  // it tries again.
  written_at_ = std::chrono::steady_clock::now();
  // Durability is not needed: the digest judges the file, a lost update only costs bytes.
  if (auto written =
          write_file_atomically(path_, record_text(record_), {.durable = false, .after_step = {}});
      !written) {
    logger(LogTarget::Download)
        .debug("cannot write {}: {}", quote_text(path_.string()), written.error().message);
  }
}

}  // namespace tavrin
