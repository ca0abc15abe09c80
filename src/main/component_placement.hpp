#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include "core/error.hpp"
#include "core/shell.hpp"
#include "main/local_component.hpp"

namespace tavrin {

using ComponentList = std::vector<std::reference_wrapper<const LocalComponent>>;

// Called once every component is in place; when it fails, the earlier copies are put back.
using PlacementCommit = std::function<Result<void>()>;

// Installs the downloaded archives of the list into the component folder without ever leaving it
// half-changed: each archive (an "Installing" event first, progress the share of the bytes
// unpacked before it, scaled to 90) unpacks into a staging folder beside the component folder,
// and must hold the entry named after its role (for "node_modules" the "node_modules.asar_tmp"
// it leaves, which becomes "node_modules.asar", or a "node_modules" folder). Only when all of
// them unpacked are their entries put in place by renames, replacing the earlier ones; then
// `commit` runs and the archives are deleted. Any failure leaves the component folder as it was.
// Every entry has a path; none has the role "installer". An empty list only commits.
Result<void> install_components(const ComponentList& components,
                                const std::filesystem::path& component_dir, Shell& shell,
                                const PlacementCommit& commit = {});

}  // namespace tavrin
