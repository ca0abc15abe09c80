#include "download/following_digest.hpp"

#include <algorithm>
#include <iterator>
#include <vector>

namespace tavrin {
namespace {

constexpr std::size_t kReadSize = std::size_t{1} << 20;

}  // namespace

FollowingDigest::FollowingDigest(std::shared_ptr<const SharedFile> file, DigestForm form)
    : file_(std::move(file)),
      form_(form),
      digest_(form.algorithm),
      unusable_(!digest_.usable()),
      thread_([this](std::stop_token stop) { follow(std::move(stop)); }) {}

FollowingDigest::~FollowingDigest() {
  thread_.request_stop();
  changed_.notify_all();
}

void FollowingDigest::written(std::uint64_t first, std::uint64_t end) {
  if (first >= end) return;
  {
    std::lock_guard lock(mutex_);
    // Parts write their ranges once each, front to back: anything else is not a download this
    // digest can follow.
    const auto next = ahead_.lower_bound(first);
    const bool overlaps_before = next != ahead_.begin() && std::prev(next)->second > first;
    const bool overlaps_after = next != ahead_.end() && next->first < end;
    if (first < front_ || overlaps_before || overlaps_after) {
      unusable_ = true;
    } else if (next != ahead_.begin() && std::prev(next)->second == first) {
      std::prev(next)->second = end;
    } else {
      ahead_.emplace(first, end);
    }
    // Runs that now touch the front join it.
    for (auto run = ahead_.begin(); run != ahead_.end() && run->first == front_;) {
      front_ = run->second;
      run = ahead_.erase(run);
    }
    // Two neighbouring runs ahead join too, so the map stays as small as the parts are many.
    for (auto run = ahead_.begin(); run != ahead_.end() && std::next(run) != ahead_.end();) {
      const auto after = std::next(run);
      if (run->second == after->first) {
        run->second = after->second;
        ahead_.erase(after);
      } else {
        run = after;
      }
    }
  }
  changed_.notify_all();
}

void FollowingDigest::follow(std::stop_token stop) {
  std::vector<char> buffer(kReadSize);
  std::uint64_t digested = 0;
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, stop, [&] { return unusable_ || writes_done_ || front_ > digested; });
    if (stop.stop_requested() || unusable_) return;
    if (front_ == digested) return;  // writes done and all of it digested
    const std::size_t size =
        static_cast<std::size_t>(std::min<std::uint64_t>(front_ - digested, kReadSize));
    lock.unlock();
    const auto read = file_->read_at(digested, buffer.data(), size);
    if (read && *read == size) digest_.update(buffer.data(), size);
    lock.lock();
    if (!read || *read != size) {
      unusable_ = true;
      return;
    }
    digested += size;
  }
}

std::optional<std::string> FollowingDigest::finish() {
  {
    std::lock_guard lock(mutex_);
    writes_done_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  if (unusable_ || !ahead_.empty()) return std::nullopt;
  return digest_.finish(form_.text);
}

}  // namespace tavrin
