/*
 * Runs one task per component and gathers their records. Each task sends its index through a
 * shared channel as it ends, so the run can join tasks in the order they finish, notice a failure
 * early and still return the records in list order. The run must give up its own sender after
 * starting the tasks, because the closing of the channel is what ends the wait.
 */
#include "components/download_group.hpp"

#include <optional>
#include <utility>

#include "core/log.hpp"
#include "core/task.hpp"

namespace tavrin {
namespace {

// Tells the waiting run which task has ended, however it ended.
class EndNotice {
 public:
  EndNotice(Sender<std::size_t> ended, std::size_t index)
      : ended_(std::move(ended)), index_(index) {}
  EndNotice(const EndNotice&) = delete;
  EndNotice& operator=(const EndNotice&) = delete;
  // The outcome of sending is dropped: when download_all has returned early on a failure, nobody
  // receives the remaining notices.
  ~EndNotice() { static_cast<void>(ended_.send(index_)); }

 private:
  Sender<std::size_t> ended_;
  std::size_t index_;
};

}  // namespace

Result<std::vector<LocalComponent>> download_all(const std::vector<Component>& components,
                                                 const std::vector<std::filesystem::path>& dirs,
                                                 const std::string& feed_url,
                                                 const Sender<ProgressMessage>& progress,
                                                 const ComponentDownloader& download) {
  // Room for every notice, so that no task waits for the run.
  auto channel = make_channel<std::size_t>(components.size());
  Sender<std::size_t> ended = std::move(channel.first);
  Receiver<std::size_t> ended_receiver = std::move(channel.second);
  std::vector<Task<LocalComponent>> tasks;
  tasks.reserve(components.size());
  for (std::size_t i = 0; i < components.size(); ++i) {
    // Everything is captured by value, since after a failure the other tasks go on running when
    // this call and its arguments may be gone.
    tasks.push_back(spawn([download, component = components[i], dir = dirs[i], feed_url, progress,
                           ended, i]() mutable {
      // A local of the task, so its destructor sends the index on a normal return and on an
      // exception alike.
      const EndNotice notice(std::move(ended), i);
      return download(std::move(component), dir, feed_url, std::move(progress));
    }));
  }
  {
    // The channel closes once every task has ended.
    const Sender<std::size_t> release(std::move(ended));
  }

  std::vector<std::optional<LocalComponent>> results(components.size());
  while (const auto index = ended_receiver.recv()) {
    auto joined = tasks[*index].join();
    if (!joined) {
      logger(LogTarget::Main).error("Failed to download files: {}", joined.error().message);
      return std::unexpected(joined.error());
    }
    results[*index] = std::move(*joined);
  }
  std::vector<LocalComponent> records;
  records.reserve(results.size());
  // Every slot is filled here: the loop ends once all tasks have sent their notice, and a failed
  // join has already returned.
  for (auto& result : results) records.push_back(std::move(result.value()));
  return records;
}

}  // namespace tavrin
