/*
 * Puts downloaded components into the component folder one after another, in list order. For each
 * one it sends an Installing event, deletes the earlier copy, unpacks the archive, deletes that
 * archive and, for node_modules, renames the unpacked asar. The first failure ends the run and is
 * returned; components handled before it stay in place.
 */
#include "main/component_placement.hpp"

#include <system_error>

#include "core/log.hpp"
#include "core/quoted_text.hpp"
#include "main/install_events.hpp"
#include "util/extract.hpp"

namespace tavrin {
namespace {

constexpr std::string_view kNodeModules = "node_modules";

// Looks at the entry itself without following links, so a dangling link counts as present too.
bool entry_exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

// The component's earlier copy goes first, so nothing of an older version is left inside it.
Result<void> remove_old_copy(const std::filesystem::path& destination, const std::string& role) {
  if (!entry_exists(destination)) return {};
  logger(LogTarget::Main).debug("removing old component dir: {}", role);
  std::error_code error;
  std::filesystem::remove_all(destination, error);
  if (error) return fail(os_error_text(error.value()));
  return {};
}

// The node_modules archive unpacks under a temporary name, so a running copy of the application
// never sees a half-written asar.
Result<void> rename_asar(const std::filesystem::path& component_dir) {
  const auto unpacked = component_dir / "node_modules.asar_tmp";
  // An archive that left no temporary asar is no error; there is just nothing to rename.
  if (!entry_exists(unpacked)) return {};
  logger(LogTarget::Main).debug("rename node_modules.asar_tmp to node_modules.asar");
  std::error_code error;
  std::filesystem::rename(unpacked, component_dir / "node_modules.asar", error);
  if (error) return fail(os_error_text(error.value()));
  return {};
}

Result<void> install_component(const LocalComponent& component,
                               const std::filesystem::path& component_dir, Shell& shell) {
  auto& log = logger(LogTarget::Main);
  // Only the entry named after the role is removed. A failure here returns before the archive is
  // touched.
  if (auto removed = remove_old_copy(component_dir / component.role, component.role); !removed) {
    return removed;
  }
  const std::string& archive = component.path.value();
  log.info("Extracting file: {} to {}", archive, quote_text(component_dir.string()));
  if (auto extracted = extract_with_progress(shell, archive, component_dir); !extracted) {
    log.info("Failed to extract file: {}", archive);
    return extracted;
  }
  log.debug("Extracted file");
  std::error_code error;
  // Reached only after a successful unpack, so an archive that failed stays on disk. A failed
  // deletion is not an error; it only leaves out the log line.
  if (std::filesystem::remove(archive, error)) log.debug("Removed zip file");
  if (component.role == kNodeModules) return rename_asar(component_dir);
  return {};
}

}  // namespace

Result<void> install_components(const ComponentList& components,
                                const std::filesystem::path& component_dir, Shell& shell) {
  if (components.empty()) return {};
  std::uint64_t total = 0;
  for (const LocalComponent& component : components) total += component.size;
  std::uint64_t done = 0;
  for (const LocalComponent& component : components) {
    // Counts only the components before this one: sizes 50, 30 and 20 give 0, 45 and 72. When all
    // sizes are 0, the division gives NaN.
    const double progress = static_cast<double>(done) / static_cast<double>(total) * 90.0;
    emit_install_state(shell, {InstallState::Installing, component.role, progress, total});
    if (auto installed = install_component(component, component_dir, shell); !installed) {
      return installed;
    }
    done += component.size;
  }
  return {};
}

}  // namespace tavrin
