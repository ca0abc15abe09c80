#pragma once

#include <filesystem>
#include <functional>

#include "core/error.hpp"

namespace tavrin {

// Deletes a file-system entry with its whole content.
using EntryRemover = std::function<Result<void>(const std::filesystem::path&)>;

Result<void> remove_entry(const std::filesystem::path& path);

// An older copy of the application elsewhere, and how it is deleted.
struct OldBundle {
  std::filesystem::path path;
  EntryRemover remover = remove_entry;
};

// Removes an older copy of the application at `bundle`: deleted directly when that works, else
// "rm -rf {bundle}" as administrator behind the system's prompt, whose error ends the removal.
// Nothing there: nothing happens.
Result<void> remove_old_bundle(const std::filesystem::path& bundle,
                               const EntryRemover& remover = remove_entry);

}  // namespace tavrin
