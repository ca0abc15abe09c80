/*
 * Turns byte counts sent through a channel into Downloading states for the run's output. A spawned
 * task passes each message to the shared DownloadReport, which updates percentage and retry
 * seconds under one mutex and sends both together. close() comes last: after it the report sends
 * nothing.
 */
#include "install/progress_task.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "install/install_events.hpp"

namespace tavrin {

double DownloadProgress::update(const ProgressMessage& message) {
  received_.insert_or_assign(message.first, message.second);
  std::uint64_t sum = 0;
  for (const auto& [key, bytes] : received_) sum += bytes;
  return static_cast<double>(std::min(sum, total_)) / static_cast<double>(total_) * 100.0;
}

DownloadReport::DownloadReport(std::shared_ptr<RunOutput> output, std::uint64_t total)
    : output_(std::move(output)), total_(total), progress_(total) {}

void DownloadReport::progress(const ProgressMessage& message) {
  const std::lock_guard lock(mutex_);
  percent_ = progress_.update(message);
  send_locked();
}

void DownloadReport::busy(std::optional<BusyPatience::Clock::time_point> until) {
  const std::lock_guard lock(mutex_);
  retry_in_.reset();
  if (until) {
    // A time already past gives 0 seconds; a negative count would wrap to a huge unsigned number.
    const auto ahead =
        std::max(BusyPatience::Clock::duration(0), *until - BusyPatience::Clock::now());
    retry_in_ = static_cast<std::uint64_t>(std::chrono::ceil<std::chrono::seconds>(ahead).count());
  }
  send_locked();
}

void DownloadReport::close(bool downloads_complete) {
  const std::lock_guard lock(mutex_);
  // percent_ is empty before the first message and not a number for a total of 0; neither sends a
  // final state.
  if (downloads_complete && percent_ && *percent_ < 100.0) {
    percent_ = 100.0;
    retry_in_.reset();
    send_locked();
  }
  closed_ = true;
}

// The caller holds mutex_, so the output must not call back into the report: the mutex isn't
// recursive.
void DownloadReport::send_locked() {
  if (closed_) return;
  output_->state_changed({.state = InstallState::Downloading,
                          .role = std::nullopt,
                          .progress = percent_.value_or(0.0),
                          .total_bytes = total_,
                          .retry_in = retry_in_});
}

Task<void> start_progress_task(std::shared_ptr<DownloadReport> report,
                               Receiver<ProgressMessage> receiver) {
  return spawn([report = std::move(report), receiver = std::move(receiver)]() mutable {
    while (const auto message = receiver.recv()) report->progress(*message);
  });
}

}  // namespace tavrin
