/*
 * Describes the installed components as one JSON object keyed by role and writes it to a file. The
 * path of node_modules is chosen by looking at the disk, so the record has to be made after the
 * components are in place.
 */
#include "main/component_record.hpp"

#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <system_error>

#include "core/stdio_file.hpp"

namespace tavrin {
namespace {

std::filesystem::path recorded_path(const LocalComponent& component,
                                    const std::filesystem::path& component_dir) {
  // A node_modules folder wins, even if it is only a link; otherwise the asar path is recorded
  // without checking that it exists. Other roles get component_dir/role unchecked.
  auto destination = component_dir / component.role;
  std::error_code error;
  if (component.role == "node_modules" &&
      !std::filesystem::exists(std::filesystem::symlink_status(destination, error))) {
    destination = component_dir / "node_modules.asar";
  }
  return destination;
}

}  // namespace

std::string component_record_json(const ComponentList& components,
                                  const std::filesystem::path& component_dir) {
  // The ordered object keeps the order of the list. A role that occurs twice keeps its first
  // position but takes the later values.
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  for (const LocalComponent& component : components) {
    record[component.role] = {{"role", component.role},
                              {"version", component.version},
                              {"size", component.size},
                              {"md5", component.md5},
                              {"path", recorded_path(component, component_dir).string()}};
  }
  // Feed texts may hold invalid UTF-8; they are written replaced rather than losing the record.
  return record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<void> write_components_json(const std::filesystem::path& record_file,
                                   const std::filesystem::path& component_dir,
                                   const ComponentList& components) {
  const std::string text = component_record_json(components, component_dir);
  // Opening with "wb" empties an existing record, so the whole text is built before this point.
  StdioFile file(std::fopen(record_file.c_str(), "wb"));
  if (!file) return fail(os_error_text(errno));
  if (std::fwrite(text.data(), 1, text.size(), file.get()) != text.size()) {
    return fail(os_error_text(errno));
  }
  // The last bytes reach the file only at the close.
  if (std::fclose(file.release()) != 0) return fail(os_error_text(errno));
  return {};
}

}  // namespace tavrin
