/*
 * Turns a list of components into JSON text and puts that text in the record file in one atomic
 * write. The text comes from the list and the component folder's path alone; an earlier record is
 * never read, so a component missing from the list drops out of the record.
 */
#include "components/component_record.hpp"

#include <nlohmann/json.hpp>
#include <system_error>

#include "core/atomic_file.hpp"

namespace tavrin {
namespace {

std::filesystem::path recorded_path(const LocalComponent& component,
                                    const std::filesystem::path& component_dir,
                                    const EntryTest& exists) {
  auto destination = component_dir / component.role;
  // `exists` is asked for this role alone; any other role gets its path without a look at the
  // disk.
  if (component.role == "node_modules" && !exists(destination)) {
    destination = component_dir / "node_modules.asar";
  }
  return destination;
}

}  // namespace

std::string component_record_json(const ComponentList& components,
                                  const std::filesystem::path& component_dir,
                                  const EntryTest& exists) {
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  for (const LocalComponent& component : components) {
    // Assigning by role lets a later entry overwrite the value while the member keeps its first
    // position: fonts 1, themes 1, fonts 3 gives fonts (version 3) before themes.
    record[component.role] = {{"role", component.role},
                              {"version", component.version},
                              {"size", component.size},
                              {"md5", component.md5},
                              {"path", recorded_path(component, component_dir, exists).string()}};
  }
  // Feed texts may hold invalid UTF-8; they are written replaced rather than losing the record.
  return record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<void> write_components_json(const std::filesystem::path& record_file,
                                   const std::filesystem::path& component_dir,
                                   const ComponentList& components) {
  // The application reads this file at any moment: it must never see it half-written.
  return write_file_atomically(record_file, component_record_json(components, component_dir));
}

}  // namespace tavrin
