#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "components/component_placement.hpp"
#include "core/error.hpp"
#include "util/staging.hpp"

namespace tavrin {

// The record of the installed components. Other programs of the product read this file: its name
// and member names keep their spelling.
inline constexpr std::string_view kComponentRecordFile = "componments.json";

// The record's text: one compact object with a member per role (a later entry of a role replaces
// an earlier one) whose value has "role", "version", "size", "md5" and "path" in this order. The
// path is the role's entry in the component folder; for "node_modules" the file
// "node_modules.asar" when no "node_modules" entry exists (`exists` tells: the record is written
// before the entries it names are in place).
using EntryTest = std::function<bool(const std::filesystem::path&)>;
std::string component_record_json(const ComponentList& components,
                                  const std::filesystem::path& component_dir,
                                  const EntryTest& exists = entry_exists);

// Replaces the record as a whole (a new file gets rw-rw-rw- less the umask).
Result<void> write_components_json(const std::filesystem::path& record_file,
                                   const std::filesystem::path& component_dir,
                                   const ComponentList& components);

}  // namespace tavrin
