#pragma once

#include <filesystem>
#include <string>

#include "components/component_placement.hpp"
#include "core/error.hpp"

namespace tavrin {

// The record of the installed components. Other programs of the product read this file: its name
// and member names keep their spelling.
inline constexpr std::string_view kComponentRecordFile = "componments.json";

// The record's text: one compact object with a member per role (a later entry of a role replaces
// an earlier one) whose value has "role", "version", "size", "md5" and "path" in this order. The
// path is the role's entry in the component folder; for "node_modules" the file
// "node_modules.asar" when no "node_modules" entry exists.
std::string component_record_json(const ComponentList& components,
                                  const std::filesystem::path& component_dir);

// Replaces the record as a whole (a new file gets rw-rw-rw- less the umask).
Result<void> write_components_json(const std::filesystem::path& record_file,
                                   const std::filesystem::path& component_dir,
                                   const ComponentList& components);

// Installs the components into `component_dir` (`install_components`) and, once they are in place,
// records them in `record_file`, logging "write components.json". A record that can't be written
// is logged and puts the earlier components back, so that the record always names what is
// installed.
Result<void> install_and_record_components(const ComponentList& components,
                                           const std::filesystem::path& component_dir,
                                           const std::filesystem::path& record_file,
                                           const Extractor& extractor, const UnpackSteps& steps);

}  // namespace tavrin
