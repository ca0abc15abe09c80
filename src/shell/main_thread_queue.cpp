#include "shell/main_thread_queue.hpp"

#include <glib.h>

#include <deque>
#include <memory>
#include <mutex>
#include <utility>

namespace tavrin {

// Shared with the pending idle callback, so a queue that ends before its callback runs is safe.
struct MainThreadQueue::State {
  std::mutex mutex;
  std::deque<std::function<void()>> pending;
  bool scheduled = false;
  bool closed = false;
};

MainThreadQueue::MainThreadQueue() : state_(std::make_shared<State>()) {}

MainThreadQueue::~MainThreadQueue() { close(); }

void MainThreadQueue::close() {
  std::deque<std::function<void()>> dropped;
  std::lock_guard lock(state_->mutex);
  state_->closed = true;
  dropped.swap(state_->pending);
}

void MainThreadQueue::post(std::function<void()> work) {
  std::unique_lock lock(state_->mutex);
  if (state_->closed) {
    lock.unlock();  // the work's captures end outside the lock
    return;
  }
  state_->pending.push_back(std::move(work));
  if (state_->scheduled) return;
  state_->scheduled = true;
  // The callback's own reference to the state; GLib hands it back to the destroy function.
  auto held = std::make_unique<std::shared_ptr<State>>(state_);
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto& state = **static_cast<std::shared_ptr<State>*>(data);
        std::deque<std::function<void()>> batch;
        {
          std::lock_guard lock(state.mutex);
          batch.swap(state.pending);
          state.scheduled = false;
        }
        // Work posted while this batch runs goes to the next callback, after this batch.
        for (auto& work : batch) work();
        return G_SOURCE_REMOVE;
      },
      held.release(),
      [](gpointer data) {
        std::unique_ptr<std::shared_ptr<State>> end(static_cast<std::shared_ptr<State>*>(data));
      });
}

}  // namespace tavrin
