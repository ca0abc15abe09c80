/*
 * Keeps one time budget for waits made from several threads. The ends of the running waits are
 * kept in order; the clock starts with the first of them and stops when the last one ends, so
 * overlapping waits are charged once. Each change to the requests or waits passes through
 * tell_locked, under the same mutex.
 */
#include "core/busy_patience.hpp"

#include <algorithm>
#include <thread>
#include <utility>

namespace tavrin {

using std::chrono::milliseconds;

BusyPatience::BusyPatience(milliseconds budget) : budget_(budget) {}

void BusyPatience::set_listener(Listener listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
  // Forgets what the previous listener heard, so a new one learns at once of a wait that holds up
  // every request.
  told_.reset();
  tell_locked();
}

BusyPatience::Request::Request(BusyPatience& patience) : patience_(patience) {
  std::lock_guard lock(patience_.mutex_);
  ++patience_.requests_;
  patience_.tell_locked();
}

BusyPatience::Request::~Request() {
  std::lock_guard lock(patience_.mutex_);
  --patience_.requests_;
  patience_.tell_locked();
}

milliseconds BusyPatience::left_locked(Clock::time_point now) const {
  Clock::duration spent = spent_;
  if (!waits_.empty()) spent += now - waiting_since_;
  // Part of a millisecond counts as a whole one, and an overrun gives 0, not a negative rest.
  return std::max(milliseconds(0), budget_ - std::chrono::ceil<milliseconds>(spent));
}

milliseconds BusyPatience::left() const {
  std::lock_guard lock(mutex_);
  return left_locked(Clock::now());
}

void BusyPatience::tell_locked() {
  std::optional<Clock::time_point> soonest;
  if (requests_ > 0 && waits_.size() >= requests_) soonest = *waits_.begin();
  if (soonest == told_) return;
  told_ = soonest;
  if (listener_) listener_(soonest);
}

std::optional<milliseconds> BusyPatience::wait(milliseconds pause) {
  std::multiset<Clock::time_point>::iterator mine;
  milliseconds length{0};
  {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    const milliseconds left = left_locked(now);
    if (left <= milliseconds(0)) return std::nullopt;
    length = std::clamp(pause, milliseconds(0), left);
    // Waits from 0 to 200 ms and from 50 to 250 ms together spend 250 ms, not 400.
    if (waits_.empty()) waiting_since_ = now;
    mine = waits_.insert(now + length);
    tell_locked();
  }
  // Sleeps without the lock, so other requests can start, end or wait meanwhile. The iterator
  // stays valid through their changes to the multiset.
  std::this_thread::sleep_for(length);
  std::lock_guard lock(mutex_);
  waits_.erase(mine);
  if (waits_.empty()) spent_ += Clock::now() - waiting_since_;
  tell_locked();
  return length;
}

}  // namespace tavrin
