#pragma once

#include <filesystem>
#include <functional>

#include "core/error.hpp"

namespace tavrin {

// Deletes a file-system entry with its whole content.
using EntryRemover = std::function<Result<void>(const std::filesystem::path&)>;

Result<void> remove_entry(const std::filesystem::path& path);

// Moves a file-system entry to a new path on the same file system (a rename).
using EntryMover =
    std::function<Result<void>(const std::filesystem::path&, const std::filesystem::path&)>;

Result<void> move_entry(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes the entry at `path`: deleted by `remover` when that works, else "rm -rf {path}" as
// administrator behind the system's prompt (an entry another user made needs those rights), whose
// error ends the removal. Nothing there: nothing happens.
Result<void> remove_entry_or_as_admin(const std::filesystem::path& path,
                                      const EntryRemover& remover = remove_entry);

// Moves the entry at `from` to `to` (where nothing may be): by `mover` when that works, else
// "mv -- {from} {to}" as administrator behind the system's prompt, whose error ends the move.
Result<void> move_entry_or_as_admin(const std::filesystem::path& from,
                                    const std::filesystem::path& to,
                                    const EntryMover& mover = move_entry);

}  // namespace tavrin
