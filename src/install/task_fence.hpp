#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

namespace tavrin {

// Lets a new installation run wait for the tasks an earlier run left behind (a failed run's
// downloads go on until they end by themselves), so two runs never write the same cache files.
// Every task of a run holds a token; the fence is open when no token is alive.
class TaskFence {
 public:
  std::shared_ptr<const void> token() {
    {
      std::lock_guard lock(state_->mutex);
      ++state_->alive;
    }
    return std::shared_ptr<const void>(nullptr, [state = state_](const void*) {
      std::lock_guard lock(state->mutex);
      if (--state->alive == 0) state->none_alive.notify_all();
    });
  }

  bool open() const {
    std::lock_guard lock(state_->mutex);
    return state_->alive == 0;
  }

  void wait() const {
    std::unique_lock lock(state_->mutex);
    state_->none_alive.wait(lock, [&] { return state_->alive == 0; });
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable none_alive;
    int alive = 0;
  };
  // Tokens may outlive the fence's owner.
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tavrin
