/*
 * Removes or moves file-system entries, first with the caller's own rights and, if that fails,
 * with rm or mv run as administrator. The first attempt is a replaceable function whose error is
 * dropped; only the administrator command's error reaches the caller.
 */
#include "util/entry_removal.hpp"

#include <system_error>

#include "util/gui_sudo.hpp"
#include "util/staging.hpp"

namespace tavrin {

Result<void> remove_entry(const std::filesystem::path& path) {
  std::error_code error;
  // A missing path is no error here, and a symbolic link is removed without its target.
  std::filesystem::remove_all(path, error);
  if (error) return fail(os_error_text(error.value()));
  return {};
}

Result<void> move_entry(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code error;
  std::filesystem::rename(from, to, error);
  if (error) return fail(os_error_text(error.value()));
  return {};
}

Result<void> remove_entry_or_as_admin(const std::filesystem::path& path,
                                      const EntryRemover& remover) {
  // Checked first so that an absent entry never raises the administrator prompt.
  if (!entry_exists(path)) return {};
  if (remover(path)) return {};
  auto removed = execute_command_with_gui_sudo("rm", {"-rf", path.string()});
  if (!removed) return std::unexpected(removed.error());
  return {};
}

Result<void> move_entry_or_as_admin(const std::filesystem::path& from,
                                    const std::filesystem::path& to, const EntryMover& mover) {
  if (mover(from, to)) return {};
  // If `to` were an existing folder, mv would put the entry inside it, hence the rule that nothing
  // may be there.
  auto moved = execute_command_with_gui_sudo("mv", {"--", from.string(), to.string()});
  if (!moved) return std::unexpected(moved.error());
  return {};
}

}  // namespace tavrin
