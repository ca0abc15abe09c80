#include "components/component_placement.hpp"

#include <fmt/core.h>

#include <string>
#include <system_error>
#include <vector>

#include "core/log.hpp"
#include "core/quoted_text.hpp"
#include "util/extract.hpp"
#include "util/link_check.hpp"
#include "util/staging.hpp"

namespace tavrin {
namespace {

constexpr std::string_view kNodeModules = "node_modules";

spdlog::logger& log() { return logger(LogTarget::Main); }

// The node_modules archive unpacks under a temporary name, so a running copy of the application
// never sees a half-written asar.
Result<void> rename_asar(const std::filesystem::path& unpacked) {
  const auto temporary = unpacked / "node_modules.asar_tmp";
  if (!entry_exists(temporary)) return {};
  log().debug("rename node_modules.asar_tmp to node_modules.asar");
  std::error_code error;
  std::filesystem::rename(temporary, unpacked / "node_modules.asar", error);
  if (error) return fail(os_error_text(error.value()));
  return {};
}

// The record names the role's entry (for node_modules the asar when there is no folder), so an
// archive without it has not installed the component.
Result<void> check_unpacked(const std::string& role, const std::filesystem::path& unpacked) {
  if (entry_exists(unpacked / role)) return {};
  if (role == kNodeModules) {
    if (entry_exists(unpacked / "node_modules.asar")) return {};
    return fail("the archive of node_modules holds neither node_modules.asar_tmp nor node_modules");
  }
  return fail(fmt::format("the archive of {} holds no {}", role, role));
}

Result<void> unpack_component(const LocalComponent& component,
                              const std::filesystem::path& component_dir,
                              const std::filesystem::path& unpacked, const Extractor& extractor) {
  const std::string& archive = component.path.value();
  log().info("Extracting file: {} to {}", archive, quote_text(component_dir.string()));
  auto extracted = extract_archive(extractor, archive, unpacked);
  if (extracted && component.role == kNodeModules) extracted = rename_asar(unpacked);
  if (extracted) extracted = check_unpacked(component.role, unpacked);
  // Every top entry is placed in the component folder, so links must stay inside the archive.
  if (extracted) extracted = check_links_stay_inside(unpacked);
  if (!extracted) {
    log().info("Failed to extract file: {}", archive);
    return extracted;
  }
  log().debug("Extracted file");
  return {};
}

// Every top entry of the unpacked archive replaces the entry of that name.
Result<void> place_unpacked(const LocalComponent& component,
                            const std::filesystem::path& component_dir,
                            const std::filesystem::path& unpacked, Placement& placement) {
  std::error_code error;
  std::vector<std::filesystem::path> entries;
  for (std::filesystem::directory_iterator it(unpacked, error), end; !error && it != end;
       it.increment(error)) {
    entries.push_back(it->path());
  }
  if (error) return fail(os_error_text(error.value()));
  for (const auto& entry : entries) {
    const auto destination = component_dir / entry.filename();
    if (entry.filename() == component.role && entry_exists(destination)) {
      log().debug("removing old component dir: {}", component.role);
    }
    if (auto placed = placement.put(entry, destination); !placed) return placed;
  }
  return {};
}

}  // namespace

Result<void> install_components(const ComponentList& components,
                                const std::filesystem::path& component_dir,
                                const Extractor& extractor, const UnpackSteps& steps,
                                const PlacementCommit& commit) {
  if (components.empty()) return commit ? commit() : Result<void>{};
  const auto parent = component_dir.parent_path();
  const std::string stem = component_dir.filename().string();
  StagingFolder::remove_stale(parent, stem);
  auto staging = StagingFolder::create(parent, stem);
  if (!staging) return std::unexpected(staging.error());

  std::uint64_t total = 0;
  for (const LocalComponent& component : components) total += component.size;
  std::uint64_t done = 0;
  std::vector<std::filesystem::path> unpacked;
  for (const LocalComponent& component : components) {
    const double progress = static_cast<double>(done) / static_cast<double>(total) * 90.0;
    if (steps) steps({.role = component.role, .progress = progress, .total_bytes = total});
    unpacked.push_back(staging->path() / std::to_string(unpacked.size()));
    if (auto done_unpacking =
            unpack_component(component, component_dir, unpacked.back(), extractor);
        !done_unpacking) {
      return done_unpacking;
    }
    done += component.size;
  }

  // Only when every archive unpacked does anything in the component folder change.
  std::error_code error;
  std::filesystem::create_directories(component_dir, error);
  if (error) return fail(os_error_text(error.value()));
  Placement placement(staging->path() / "previous");
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (auto placed = place_unpacked(components[i], component_dir, unpacked[i], placement);
        !placed) {
      return placed;
    }
  }
  if (commit) {
    if (auto committed = commit(); !committed) return committed;
  }
  placement.commit();

  for (const LocalComponent& component : components) {
    std::error_code error;
    if (std::filesystem::remove(component.path.value(), error)) log().debug("Removed zip file");
  }
  return {};
}

}  // namespace tavrin
