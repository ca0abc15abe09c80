#pragma once

#include <fmt/core.h>

#include <exception>
#include <future>
#include <thread>
#include <type_traits>
#include <utility>

#include "core/error.hpp"

namespace tavrin {

// A task is a thread whose join tells a normal end (the value) from an abnormal one (an exception
// escaped). A handle that is dropped without join leaves the thread running to its own end.
template <class T>
class Task {
 public:
  Task(std::thread thread, std::future<T> result)
      : thread_(std::move(thread)), result_(std::move(result)) {}
  Task(Task&&) noexcept = default;
  Task& operator=(Task&& other) noexcept {
    detach();
    thread_ = std::move(other.thread_);
    result_ = std::move(other.result_);
    return *this;
  }
  ~Task() { detach(); }

  // Waits for the thread's end without taking its value.
  void wait() {
    if (thread_.joinable()) thread_.join();
  }

  Result<T> join() {
    wait();
    try {
      if constexpr (std::is_void_v<T>) {
        result_.get();
        return {};
      } else {
        return result_.get();
      }
    } catch (const std::exception& e) {
      return fail(fmt::format("task failed: {}", e.what()));
    } catch (...) {
      return fail("task failed: unknown exception");
    }
  }

 private:
  void detach() {
    if (thread_.joinable()) thread_.detach();
  }

  std::thread thread_;
  std::future<T> result_;
};

// Waits for the task where the scope ends, however it ends: for a task that uses the scope's
// locals, leaving early must not leave it running.
template <class T>
class JoinAtEnd {
 public:
  explicit JoinAtEnd(Task<T>& task) : task_(task) {}
  ~JoinAtEnd() { task_.wait(); }
  JoinAtEnd(const JoinAtEnd&) = delete;
  JoinAtEnd& operator=(const JoinAtEnd&) = delete;

 private:
  Task<T>& task_;
};

// A task's value that is itself a result, as one result.
template <class T>
Result<T> flatten(Result<Result<T>> joined) {
  if (!joined) return std::unexpected(joined.error());
  return std::move(*joined);
}

template <class F>
auto spawn(F&& fn) -> Task<std::invoke_result_t<std::decay_t<F>>> {
  using T = std::invoke_result_t<std::decay_t<F>>;
  std::packaged_task<T()> work(std::forward<F>(fn));
  auto result = work.get_future();
  std::thread thread(std::move(work));
  return Task<T>(std::move(thread), std::move(result));
}

}  // namespace tavrin
