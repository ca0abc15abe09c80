#pragma once

#include <functional>
#include <memory>

namespace tavrin {

// Hands work from any thread to the thread that runs GLib's default main context. Work runs
// there in the order it was posted, whichever threads posted it (posts from that thread itself
// included), which keeps events in their send order.
class MainThreadQueue {
 public:
  MainThreadQueue();
  // Closes the queue.
  ~MainThreadQueue();
  MainThreadQueue(const MainThreadQueue&) = delete;
  MainThreadQueue& operator=(const MainThreadQueue&) = delete;

  // Once the queue is closed, the work is dropped unrun, on the posting thread.
  void post(std::function<void()> work);
  // Drops the work still waiting and every later post.
  void close();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tavrin
