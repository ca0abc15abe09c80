#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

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

// Sends one "Downloading" event per message until every sender is gone.
// The task shares the output: it may outlive a run that failed while downloads still go on.
Task<void> start_progress_task(std::shared_ptr<RunOutput> output,
                               Receiver<ProgressMessage> receiver, std::uint64_t total);

}  // namespace tavrin
