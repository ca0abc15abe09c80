#include "install/progress_task.hpp"

#include <algorithm>
#include <utility>

#include "install/install_events.hpp"

namespace tavrin {

double DownloadProgress::update(const ProgressMessage& message) {
  received_.insert_or_assign(message.first, message.second);
  std::uint64_t sum = 0;
  for (const auto& [key, bytes] : received_) sum += bytes;
  return static_cast<double>(std::min(sum, total_)) / static_cast<double>(total_) * 100.0;
}

Task<void> start_progress_task(std::shared_ptr<RunOutput> output,
                               Receiver<ProgressMessage> receiver, std::uint64_t total) {
  return spawn([output = std::move(output), receiver = std::move(receiver), total]() mutable {
    DownloadProgress progress(total);
    while (const auto message = receiver.recv()) {
      output->state_changed({.state = InstallState::Downloading,
                             .role = std::nullopt,
                             .progress = progress.update(*message),
                             .total_bytes = total});
    }
  });
}

}  // namespace tavrin
