#pragma once

#include <filesystem>
#include <functional>

#include "core/error.hpp"

namespace tavrin {

// Deletes a file-system entry with its whole content.
using EntryRemover = std::function<Result<void>(const std::filesystem::path&)>;

Result<void> remove_entry(const std::filesystem::path& path);

// Removes the entry at `path`: deleted by `remover` when that works, else "rm -rf {path}" as
// administrator behind the system's prompt (an entry another user made needs those rights), whose
// error ends the removal. Nothing there: nothing happens.
Result<void> remove_entry_or_as_admin(const std::filesystem::path& path,
                                      const EntryRemover& remover = remove_entry);

}  // namespace tavrin
