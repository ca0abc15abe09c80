#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "components/local_component.hpp"
#include "core/error.hpp"
#include "util/extract.hpp"
#include "util/staging.hpp"

namespace tavrin {

using ComponentList = std::vector<std::reference_wrapper<const LocalComponent>>;

// The archive about to be unpacked: its role, the share of the list's bytes unpacked before it
// scaled to 90 (not a number when the list weighs nothing) and the list's bytes.
struct UnpackStep {
  std::string role;
  double progress = 0;
  std::uint64_t total_bytes = 0;
};
using UnpackSteps = std::function<void(const UnpackStep&)>;

// Components unpacked and checked, waiting to be put in place: every top entry of every archive
// with its destination in the component folder.
struct StagedComponents {
  StagingFolder folder;
  std::vector<StagedEntry> entries;
};

// Unpacks the downloaded archives of the list without changing the component folder: each
// archive (told to `steps` first) unpacks into one staging folder beside the component folder's
// real location (its links resolved, so that placing is a rename on one file system), and must
// hold the entry named after its role (for "node_modules" the "node_modules.asar_tmp" it leaves,
// which becomes "node_modules.asar", or a "node_modules" folder), no link that leaves it, and no
// top entry another archive of the list holds too. Every entry has a path; none has the role
// "installer". An empty list stages nothing.
Result<std::optional<StagedComponents>> stage_components(const ComponentList& components,
                                                         const std::filesystem::path& component_dir,
                                                         const Extractor& extractor,
                                                         const UnpackSteps& steps);

}  // namespace tavrin
