#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/busy_patience.hpp"
#include "core/channel.hpp"
#include "core/task.hpp"
#include "download/download_file.hpp"
#include "install/run_output.hpp"

namespace tavrin {

// The download progress of a run: the last byte count of every key against the total.
class DownloadProgress {
 public:
  explicit DownloadProgress(std::uint64_t total) : total_(total) {}

  // Keeps the message's count for its key (a key's later count replaces its earlier one) and
  // gives min(sum, total) / total * 100; not a number when the total is 0.
  double update(const ProgressMessage& message);

 private:
  std::uint64_t total_;
  std::map<std::string, std::uint64_t> received_;
};

// What the page is told while the run downloads: the progress, and while every download waits
// on a busy server, in how many seconds the soonest next try comes. Thread-safe: the progress
// task and the run's patience with busy servers (BusyPatience's listener) both tell it.
class DownloadReport {
 public:
  DownloadReport(std::shared_ptr<RunOutput> output, std::uint64_t total);

  // One "Downloading" event with the new percentage.
  void progress(const ProgressMessage& message);
  // One "Downloading" event with the percentage so far and, when given, the seconds (rounded
  // up) until that time; none ends the waiting.
  void busy(std::optional<BusyPatience::Clock::time_point> until);
  // No more events: the run has moved on, and a message the progress task has not yet told
  // must not follow the run's next phase onto the page. When every download arrived, the count
  // is told complete first, whether or not the task has told its last messages yet.
  void close(bool downloads_complete);

 private:
  void send_locked();

  std::mutex mutex_;
  std::shared_ptr<RunOutput> output_;
  std::uint64_t total_;
  DownloadProgress progress_;
  std::optional<double> percent_;
  std::optional<std::uint64_t> retry_in_;
  bool closed_ = false;
};

// Tells the report every message until every sender is gone.
// The task shares the report: it may outlive a run that failed while downloads still go on.
Task<void> start_progress_task(std::shared_ptr<DownloadReport> report,
                               Receiver<ProgressMessage> receiver);

}  // namespace tavrin
