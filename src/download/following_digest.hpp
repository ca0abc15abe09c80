#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "download/shared_file.hpp"
#include "util/digest.hpp"

namespace tavrin {

// Digests a file while its parts are still being written: it reads the bytes back in order as
// soon as every byte before them is written, so once the last part ends only the tail is left.
// Reading back what landed in the file, not the chunks as received, makes it the digest of what
// a later read of the file would give.
class FollowingDigest {
 public:
  FollowingDigest(std::shared_ptr<const SharedFile> file, DigestForm form);
  ~FollowingDigest();
  FollowingDigest(const FollowingDigest&) = delete;
  FollowingDigest& operator=(const FollowingDigest&) = delete;

  // [first, end) of the file holds its bytes now (written, or there from an earlier run).
  void written(std::uint64_t first, std::uint64_t end);
  // Once nothing more is written: the digest of the bytes from the start to the end of what was
  // written, or nothing when those left a gap, a byte was written twice or a read failed — the
  // caller then reads the file itself.
  std::optional<std::string> finish();

 private:
  void follow(std::stop_token stop);

  std::shared_ptr<const SharedFile> file_;
  DigestForm form_;
  RunningDigest digest_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::uint64_t front_ = 0;                       // every byte before it is written
  std::map<std::uint64_t, std::uint64_t> ahead_;  // written runs past a gap, first -> end
  bool unusable_ = false;
  bool writes_done_ = false;
  std::jthread thread_;  // last: it starts once everything above is ready
};

}  // namespace tavrin
