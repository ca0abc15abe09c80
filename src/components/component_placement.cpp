/*
 * Unpacks component archives into a staging folder and works out where each of their top entries
 * belongs in the component folder, without moving anything there itself. Each archive gets a
 * numbered subfolder and has to pass the checks for room, content and links before its entries are
 * listed. The first failure ends the whole run with its error. The result keeps the staging folder
 * together with the entries, whose source paths lie inside it.
 */
#include "components/component_placement.hpp"

#include <fmt/core.h>

#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "core/ascii.hpp"
#include "core/disk_flush.hpp"
#include "core/log.hpp"
#include "core/quoted_text.hpp"
#include "util/extract.hpp"
#include "util/link_check.hpp"

namespace tavrin {
namespace {

constexpr std::string_view kNodeModules = "node_modules";

spdlog::logger& log() { return logger(LogTarget::Main); }

// The node_modules archive unpacks under a temporary name, so a running copy of the application
// never sees a half-written asar.
Result<void> rename_asar(const std::filesystem::path& unpacked) {
  const auto temporary = unpacked / "node_modules.asar_tmp";
  // An archive that brings a plain node_modules folder has no temporary asar, so its absence is no
  // error here; check_unpacked decides whether enough was unpacked.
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

// The component must have a path: value() throws on an empty one. The folder component_dir serves
// only the log line; files go to `unpacked`.
Result<void> unpack_component(const LocalComponent& component,
                              const std::filesystem::path& component_dir,
                              const std::filesystem::path& unpacked, const Extractor& extractor) {
  const std::string& archive = component.path.value();
  log().info("Extracting file: {} to {}", archive, quote_text(component_dir.string()));
  if (auto room = check_room_to_unpack(extractor, archive, unpacked.parent_path()); !room) {
    log().info("Failed to extract file: {}", archive);
    return room;
  }
  auto extracted = [&] {
    // Lives only as long as the extraction, so it is gone before the rename and the checks begin.
    const WritebackWhileWriting writeback(unpacked);
    return extract_archive(extractor, archive, unpacked);
  }();
  // The rename has to come before check_unpacked, which looks for the asar under its final name.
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

Result<std::vector<std::filesystem::path>> top_entries(const std::filesystem::path& folder) {
  std::error_code error;
  std::vector<std::filesystem::path> entries;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    entries.push_back(it->path());
  }
  // Covers a failure to open the folder as well as one midway, so a partial list is not returned
  // as complete.
  if (error) return fail(os_error_text(error.value()));
  return entries;
}

}  // namespace

Result<std::optional<StagedComponents>> stage_components(const ComponentList& components,
                                                         const std::filesystem::path& component_dir,
                                                         const Extractor& extractor,
                                                         const UnpackSteps& steps) {
  // No components is a success without a value, and no folder is created for it.
  if (components.empty()) return std::nullopt;
  std::error_code error;
  std::filesystem::create_directories(component_dir, error);
  if (error) return fail(os_error_text(error.value()));
  const auto real_dir = real_folder(component_dir);
  auto folder = StagingFolder::create(real_dir.parent_path(), component_dir.filename().string());
  if (!folder) return std::unexpected(folder.error());
  StagedComponents staged{std::move(*folder), {}};

  std::uint64_t total = 0;
  for (const LocalComponent& component : components) total += component.size;
  std::uint64_t done = 0;
  // Names folded as a case-insensitive volume (the target's default) would see them.
  std::map<std::string, std::string> owners;
  for (std::size_t i = 0; i < components.size(); ++i) {
    const LocalComponent& component = components[i];
    // Reported before the archive is unpacked, on a scale that ends at 90: sizes of 30 and 70
    // report 0 and then 27.
    const double progress = static_cast<double>(done) / static_cast<double>(total) * 90.0;
    if (steps) steps({.role = component.role, .progress = progress, .total_bytes = total});
    // Separate numbered folders keep equal names from overwriting each other, so the check below
    // can find the clash.
    const auto unpacked = staged.folder.path() / std::to_string(i);
    if (auto done_unpacking = unpack_component(component, component_dir, unpacked, extractor);
        !done_unpacking) {
      return std::unexpected(done_unpacking.error());
    }
    done += component.size;
    auto entries = top_entries(unpacked);
    if (!entries) return std::unexpected(entries.error());
    for (const auto& entry : *entries) {
      const std::string name = entry.filename().string();
      // emplace keeps the first owner, so the error can name both roles. "Data" in one archive and
      // "data" in another count as the same name.
      const auto [owner, fresh] = owners.emplace(ascii_lowered(name), component.role);
      if (!fresh) {
        const std::string message = fmt::format("the archives of {} and {} both hold {}",
                                                owner->second, component.role, quote_text(name));
        log().error("{}", message);
        return fail(message);
      }
      const auto destination = real_dir / entry.filename();
      // Only the log line depends on this; the old entry stays where it is during staging.
      if (name == component.role && entry_exists(destination)) {
        log().debug("removing old component dir: {}", component.role);
      }
      staged.entries.push_back({entry, destination});
    }
  }
  return staged;
}

}  // namespace tavrin
