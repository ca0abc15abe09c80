/*
 * Deletes an older copy with the given remover first, and only if that fails asks for
 * administrator rights to run rm.
 */
#include "install/old_bundle.hpp"

#include <system_error>

#include "util/gui_sudo.hpp"
#include "util/staging.hpp"

namespace tavrin {

Result<void> remove_entry(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::remove_all(path, error);
  if (error) return fail(os_error_text(error.value()));
  return {};
}

Result<void> remove_old_bundle(const std::filesystem::path& bundle, const EntryRemover& remover) {
  if (!entry_exists(bundle)) return {};
  // The remover's error is dropped here, since the administrator's attempt decides the result.
  if (remover(bundle)) return {};
  // A copy installed by another user needs administrator rights.
  auto removed = execute_command_with_gui_sudo("rm", {"-rf", bundle.string()});
  if (!removed) return std::unexpected(removed.error());
  return {};
}

}  // namespace tavrin
