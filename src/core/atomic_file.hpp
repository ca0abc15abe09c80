#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "core/error.hpp"

namespace tavrin {

// The steps of a replacement, for tests that stop the writer between them.
enum class AtomicWriteStep { TempCreated, TempWritten, TempSynced, Renamed };

struct AtomicWriteOptions {
  // Flush the new bytes (and the folder entry) to stable storage before and after the rename;
  // frequent scratch records that a lost update can't harm may skip it.
  bool durable = true;
  // Called after each step; tests end the process there.
  std::function<void(AtomicWriteStep)> after_step;
};

// Replaces the file's content as a whole: the text goes to a new file in the same folder, which
// is renamed over the target. A reader (or a kill at any point) sees the old bytes or the new
// ones, never a mix or an empty file. A new file gets rw for everyone, reduced by the umask; an
// existing target keeps its permissions.
Result<void> write_file_atomically(const std::filesystem::path& target, std::string_view text,
                                   const AtomicWriteOptions& options = {});

}  // namespace tavrin
