#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "components/local_component.hpp"
#include "core/error.hpp"
#include "util/extract.hpp"

namespace tavrin {

using ComponentList = std::vector<std::reference_wrapper<const LocalComponent>>;

// Called once every component is in place; when it fails, the earlier copies are put back.
using PlacementCommit = std::function<Result<void>()>;

// The archive about to be unpacked: its role, the share of the list's bytes unpacked before it
// scaled to 90 (not a number when the list weighs nothing) and the list's bytes.
struct UnpackStep {
  std::string role;
  double progress = 0;
  std::uint64_t total_bytes = 0;
};
using UnpackSteps = std::function<void(const UnpackStep&)>;

// Installs the downloaded archives of the list into the component folder without ever leaving it
// half-changed: each archive (told to `steps` first) unpacks into a staging folder beside the
// component folder, and must hold the entry named after its role (for "node_modules" the
// "node_modules.asar_tmp" it leaves, which becomes "node_modules.asar", or a "node_modules"
// folder). Only when all of them unpacked are their entries put in place by renames, replacing the
// earlier ones; then `commit` runs and the archives are deleted. Any failure leaves the component
// folder as it was. Every entry has a path; none has the role "installer". An empty list only
// commits.
Result<void> install_components(const ComponentList& components,
                                const std::filesystem::path& component_dir,
                                const Extractor& extractor, const UnpackSteps& steps,
                                const PlacementCommit& commit = {});

}  // namespace tavrin
