#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "core/error.hpp"

namespace tavrin {

// The target file of one download, written by all of its parts at their own offsets.
class SharedFile {
 public:
  // Creates the file anew. Whatever had its name goes first (an older file, a symbolic link, a
  // name shared with a file elsewhere), so no byte lands anywhere but under the name.
  static Result<std::shared_ptr<SharedFile>> create(const std::filesystem::path& path);
  // Opens an existing file for writing, keeping its bytes (a resumed download). Fails for a
  // symbolic link and for anything but a regular file of that one name.
  static Result<std::shared_ptr<SharedFile>> open_existing(const std::filesystem::path& path);

  explicit SharedFile(int fd) : fd_(fd) {}
  ~SharedFile();
  SharedFile(const SharedFile&) = delete;
  SharedFile& operator=(const SharedFile&) = delete;

  // Writes the whole chunk at the offset, one chunk at a time, then tells the observer.
  Result<void> write_at(std::uint64_t offset, std::string_view chunk);
  // Reads up to `size` bytes at the offset; fewer only at the file's end.
  Result<std::size_t> read_at(std::uint64_t offset, char* buffer, std::size_t size) const;
  // Set before any write: called with [first, end) of every chunk written.
  void observe_writes(std::function<void(std::uint64_t, std::uint64_t)> observer) {
    observer_ = std::move(observer);
  }

 private:
  std::mutex mutex_;
  int fd_;
  std::function<void(std::uint64_t, std::uint64_t)> observer_;
};

}  // namespace tavrin
