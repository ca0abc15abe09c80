#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "download/resume_record.hpp"

namespace tavrin {

inline constexpr std::chrono::milliseconds kResumeRecordInterval{50};

// Keeps a download's control record up to date while its parts run, from any of their threads.
// The record is rewritten as a whole (temp file and rename), so a kill leaves the old one or the
// new one. It only ever names bytes already written: parts report an offset after the write.
class ResumeJournal {
 public:
  ResumeJournal(std::filesystem::path path, ResumeRecord record,
                std::chrono::milliseconds interval = kResumeRecordInterval);

  const std::string& validator() const { return validator_; }

  // The part's bytes before `offset` are in the file. The record is rewritten when its last
  // writing is at least the interval old: a kill loses little, and the disk sees few writes.
  void advance(std::size_t part, std::uint64_t offset);
  // Rewrites the record now (the download starts, a part ends).
  void flush();
  // The server's file is not the one recorded (or the download is whole): the record goes and is
  // never written again.
  void drop();
  bool dropped() const { return dropped_; }

 private:
  void write_locked();

  std::mutex mutex_;
  const std::filesystem::path path_;
  ResumeRecord record_;
  const std::string validator_;
  const std::chrono::milliseconds interval_;
  std::optional<std::chrono::steady_clock::time_point> written_at_;  // nullopt: never written
  std::atomic<bool> dropped_{false};
};

}  // namespace tavrin
