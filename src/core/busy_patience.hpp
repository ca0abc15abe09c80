#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <set>

namespace tavrin {

// An installation's patience with busy servers. A crowd that meets a server at its limit is
// served a little later, so the installation's requests wait such answers out instead of
// spending their tries on them, as long as the budget lasts. The budget is spent while at least
// one request waits (waits of several requests at once spend it once), whatever their number.
// Thread-safe; shared by every client of a run.
class BusyPatience {
 public:
  using Clock = std::chrono::steady_clock;
  // Told the end of the soonest wait while every request under way waits on a busy server, and
  // nothing once one no longer does; called on every change, in order, under the lock.
  using Listener = std::function<void(std::optional<Clock::time_point>)>;

  explicit BusyPatience(std::chrono::milliseconds budget);
  BusyPatience(const BusyPatience&) = delete;
  BusyPatience& operator=(const BusyPatience&) = delete;

  void set_listener(Listener listener);

  // A request under way from construction to destruction: "every request waits" counts it.
  class Request {
   public:
    explicit Request(BusyPatience& patience);
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;
    ~Request();

   private:
    BusyPatience& patience_;
  };

  // Sleeps for `pause`, or for what is left of the budget when that is less, and gives how long;
  // nothing (at once) when the budget is spent.
  std::optional<std::chrono::milliseconds> wait(std::chrono::milliseconds pause);

  // What is left of the budget now.
  std::chrono::milliseconds left() const;

 private:
  std::chrono::milliseconds left_locked(Clock::time_point now) const;
  void tell_locked();

  const std::chrono::milliseconds budget_;
  mutable std::mutex mutex_;
  Listener listener_;
  std::size_t requests_ = 0;
  std::multiset<Clock::time_point> waits_;  // the ends of the waits under way
  Clock::duration spent_{0};                // by waits that have ended
  Clock::time_point waiting_since_;         // while waits_ isn't empty
  std::optional<Clock::time_point> told_;
};

}  // namespace tavrin
