/*
 * Lends curl handles per origin and counts how many are out against that origin's limit. acquire
 * waits for a free place, and the lease's destructor hands the handle to give_back; answered and
 * busy move the limit between requests. One mutex guards the map and its counters, and one
 * condition variable serves the waiters of every origin.
 */
#include "core/connection_pool.hpp"

#include <algorithm>

#include "core/url.hpp"

namespace tavrin {

ConnectionPool::ConnectionPool(std::size_t ceiling) : ceiling_(std::max<std::size_t>(ceiling, 1)) {}

ConnectionPool::Origin& ConnectionPool::origin_locked(const std::string& origin) {
  Origin& slots = origins_[origin];
  // A limit of 0 marks an entry the map has just made, since limits in use are at least 1.
  if (slots.limit == 0) slots.limit = std::min(kStartPerHost, ceiling_);
  return slots;
}

ConnectionPool::Lease::Lease(ConnectionPool* pool, std::string origin, CurlEasy handle)
    : pool_(pool), origin_(std::move(origin)), handle_(std::move(handle)) {}

ConnectionPool::Lease::~Lease() {
  if (pool_ != nullptr) pool_->give_back(origin_, std::move(handle_));
}

ConnectionPool::Lease ConnectionPool::acquire(std::string_view url) {
  ensure_curl_initialised();
  std::string origin = origin_of(url);
  std::unique_lock lock(mutex_);
  Origin& slots = origin_locked(origin);
  // The reference stays valid while other threads add origins, because std::map doesn't move its
  // entries.
  returned_.wait(lock, [&] { return slots.out < slots.limit; });
  ++slots.out;
  CurlEasy handle;
  if (!slots.idle.empty()) {
    handle = std::move(slots.idle.back());
    slots.idle.pop_back();
  }
  // The place is already counted, so curl can make a new handle without holding up other threads.
  lock.unlock();
  if (!handle) handle.reset(curl_easy_init());
  return Lease(this, std::move(origin), std::move(handle));
}

void ConnectionPool::answered(std::string_view url) {
  const std::string origin = origin_of(url);
  {
    const std::lock_guard lock(mutex_);
    Origin& slots = origin_locked(origin);
    if (slots.limit >= ceiling_) return;
    // With a limit of 2 after busy, the first answer only counts and the second raises the limit
    // to 3.
    if (slots.met_busy && ++slots.answers < slots.limit) return;
    slots.answers = 0;
    ++slots.limit;
  }
  returned_.notify_all();
}

void ConnectionPool::busy(std::string_view url) {
  const std::string origin = origin_of(url);
  const std::lock_guard lock(mutex_);
  Origin& slots = origin_locked(origin);
  // Requests under way finish; only new ones wait for the lower limit.
  slots.limit = std::max(std::min(kFloorPerHost, ceiling_), slots.limit / 2);
  slots.met_busy = true;
  slots.answers = 0;
}

std::size_t ConnectionPool::limit(std::string_view url) {
  const std::string origin = origin_of(url);
  const std::lock_guard lock(mutex_);
  return origin_locked(origin).limit;
}

void ConnectionPool::give_back(const std::string& origin, CurlEasy handle) {
  // Options go, the handle's open connections stay for the next request to that origin.
  if (handle) curl_easy_reset(handle.get());
  {
    std::lock_guard lock(mutex_);
    Origin& slots = origin_locked(origin);
    --slots.out;
    if (handle) slots.idle.push_back(std::move(handle));
  }
  // Wakes all, since a single wake-up could reach a thread waiting for another origin.
  returned_.notify_all();
}

}  // namespace tavrin
