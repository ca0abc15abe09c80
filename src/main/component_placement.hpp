#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include "core/error.hpp"
#include "core/shell.hpp"
#include "main/local_component.hpp"

namespace tavrin {

using ComponentList = std::vector<std::reference_wrapper<const LocalComponent>>;

// Unpacks every downloaded archive of the list into the component folder, in list order: an
// "Installing" event first (progress: the share of the bytes unpacked before it, scaled to 90),
// the entry named after the role deleted, the archive unpacked and then deleted. For the role
// "node_modules" a "node_modules.asar_tmp" the archive left becomes "node_modules.asar". Every
// entry has a path; none has the role "installer".
Result<void> install_components(const ComponentList& components,
                                const std::filesystem::path& component_dir, Shell& shell);

}  // namespace tavrin
