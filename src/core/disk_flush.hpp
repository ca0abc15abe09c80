#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/error.hpp"

namespace tavrin {

// Writes the file's bytes through to the drive: on systems whose fsync stops at the drive's own
// cache (macOS), F_FULLFSYNC. 0 or -1 with errno, like fsync.
int flush_descriptor(int fd);

// The folder's entries (a rename or a new name in it) reach the drive.
Result<void> flush_folder(const std::filesystem::path& folder);

// Starts writing every file below `root` to the drive without waiting for it, so that the writes
// go on while other work does (where the system allows it; elsewhere nothing happens).
void start_writeback(const std::filesystem::path& root);

// While it lives, starts the writing of the files below `root` every few tenths of a second, so a
// tree reaches the drive while the extractor is still writing it and the commit's flush finds
// little left; a last start when it ends takes in the tree's tail. Where the system can't start
// writing without waiting, it does nothing.
class WritebackWhileWriting {
 public:
  explicit WritebackWhileWriting(std::filesystem::path root);
  ~WritebackWhileWriting();
  WritebackWhileWriting(const WritebackWhileWriting&) = delete;
  WritebackWhileWriting& operator=(const WritebackWhileWriting&) = delete;

 private:
  std::filesystem::path root_;
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  std::thread thread_;
};

// Every file and folder below `root`, and `root` itself, reach the drive: what a power cut right
// after a rename must not lose. Only this tree is written, not the rest of its file system (the
// downloaded archives beside it are deleted soon). Links are not followed.
Result<void> flush_tree(const std::filesystem::path& root);

}  // namespace tavrin
