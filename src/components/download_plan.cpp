/*
 * Decides where each download of a feed goes so that no two write the same file, and works out how
 * many bytes the run involves. Planning first settles which entries may use the cache folder
 * itself and then finds subfolders for the rest; preparing makes those subfolders and remembers
 * them, so that the empty ones can be removed later. The folder list runs parallel to the
 * component list, so both must keep the same order.
 */
#include "components/download_plan.hpp"

#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "core/ascii.hpp"
#include "download/file_name.hpp"
#include "util/folders.hpp"

namespace tavrin {
namespace {

// The file name the component will get, folded: macOS folders ignore letter case (a downloaded
// file's name is in lower case already). Empty when the address has none (its download fails
// without writing anything).
std::string download_name(const Component& component) {
  if (!component.url.starts_with("http")) return ascii_lowered(component.role);
  return get_file_name(component.url).value_or(std::string());
}

// Links are not followed, so a link counts as something other than a folder even when it points to
// one. A path that doesn't exist or can't be examined gives false.
bool is_other_than_folder(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::symlink_status(path, error);
  return !error && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

}  // namespace

std::uint64_t calc_totol_download_size(const Config& config) {
  std::uint64_t total = 0;
  for (const auto& component : config.componments) total += component.size;
  return total;
}

std::vector<std::filesystem::path> plan_download_dirs(const std::vector<Component>& components,
                                                      const std::filesystem::path& cache_dir) {
  std::vector<std::string> names;
  std::set<std::string> top_level;  // names of the files placed in the cache folder itself
  std::vector<bool> shared(components.size(), false);
  // This pass has to finish before subfolders are chosen, because a file later in the list can
  // block a subfolder's name: with a later file "b" in the cache folder, an earlier entry of role
  // "b" that needs a subfolder gets "b-2".
  for (std::size_t i = 0; i < components.size(); ++i) {
    names.push_back(download_name(components[i]));
    // An entry without a name takes no name from others and stays assigned to the cache folder.
    if (names[i].empty()) continue;
    shared[i] = !top_level.insert(names[i]).second;
  }

  std::vector<std::filesystem::path> dirs;
  std::set<std::pair<std::string, std::string>> taken;  // (folded subfolder, name)
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (!shared[i]) {
      dirs.push_back(cache_dir);
      continue;
    }
    const std::string& role = components[i].role;
    std::string folder = role;
    for (int n = 2;; ++n) {
      // The key pairs folder and file name, so two entries of the same role can share a subfolder
      // as long as their file names differ.
      auto key = std::make_pair(ascii_lowered(folder), names[i]);
      if (!top_level.contains(key.first) && !taken.contains(key) &&
          !is_other_than_folder(cache_dir / folder)) {
        taken.insert(std::move(key));
        break;
      }
      folder = role + "-" + std::to_string(n);
    }
    dirs.push_back(cache_dir / folder);
  }
  return dirs;
}

Result<DownloadPlan> prepare_downloads(const Config& config,
                                       const std::filesystem::path& cache_dir) {
  DownloadPlan plan{.dirs = plan_download_dirs(config.componments, cache_dir),
                    .made_dirs = {},
                    .total_bytes = calc_totol_download_size(config)};
  for (const auto& dir : plan.dirs) {
    // Several components may share a subfolder; it is made once.
    if (dir == cache_dir || plan.made_dirs.contains(dir)) continue;
    if (auto made = make_dir_exist(dir); !made) return std::unexpected(made.error());
    plan.made_dirs.insert(dir);
  }
  return plan;
}

void remove_empty_download_dirs(const DownloadPlan& plan) {
  for (const auto& dir : plan.made_dirs) {
    std::error_code ignored;
    // On an error is_empty gives false, so a folder that is already gone is skipped. The removal
    // isn't recursive and can't take a file along.
    if (std::filesystem::is_empty(dir, ignored)) std::filesystem::remove(dir, ignored);
  }
}

std::uint64_t bytes_not_cached(const std::vector<Component>& components, const DownloadPlan& plan) {
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < components.size() && i < plan.dirs.size(); ++i) {
    const Component& component = components[i];
    // Named as the download names it; a local copy is named after its role.
    const auto name = component.url.starts_with("http")
                          ? get_file_name(component.url + "?t=" + component.version)
                          : Result<std::string>(component.role);
    std::uint64_t present = 0;
    if (name && !name->empty()) {
      std::error_code error;
      const auto file = plan.dirs[i] / *name;
      if (std::filesystem::is_regular_file(std::filesystem::symlink_status(file, error))) {
        present = std::filesystem::file_size(file, error);
        // On failure file_size returns the largest possible value, which would make the component
        // look complete.
        if (error) present = 0;
      }
    }
    // The sizes are unsigned, so the comparison keeps the difference from wrapping: 100 with 40
    // present adds 60, while 0 with 40 present adds nothing.
    if (component.size > present) total += component.size - present;
  }
  return total;
}

}  // namespace tavrin
