#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <vector>

#include "core/error.hpp"
#include "parser/feed_document.hpp"

namespace tavrin {

// The bytes a run downloads: the sizes of the feed's components, the application archive
// (role "installer") included.
std::uint64_t calc_totol_download_size(const Config& config);

// The folder each component of the list downloads into, in list order. A download is named after
// the last segment of its address (a local copy after its role), so two entries of one feed could
// meet in one file. The first entry with a name downloads into the cache folder; a later entry
// with a name already taken (letter case aside) gets a subfolder named after its role, or
// "{role}-2", "{role}-3", … when that name is taken by a file of the run, by a file already in the
// cache folder, or by an entry with the same name in that subfolder.
std::vector<std::filesystem::path> plan_download_dirs(const std::vector<Component>& components,
                                                      const std::filesystem::path& cache_dir);

// Where a run's downloads go, and what they weigh.
struct DownloadPlan {
  std::vector<std::filesystem::path> dirs;    // each component's folder, in feed order
  std::set<std::filesystem::path> made_dirs;  // the subfolders of the cache made for them
  std::uint64_t total_bytes = 0;
};

// Plans the feed's downloads into `cache_dir` (`plan_download_dirs`), makes the subfolders that
// needs and sums their sizes (`calc_totol_download_size`). Fails with the file-system error of a
// subfolder that can't be made.
Result<DownloadPlan> prepare_downloads(const Config& config,
                                       const std::filesystem::path& cache_dir);

// The bytes the feed says are still to come: each component's size less what its file in the
// cache already holds (a whole file is reused, a partial one resumed). A size the feed leaves at 0
// adds nothing.
std::uint64_t bytes_not_cached(const std::vector<Component>& components, const DownloadPlan& plan);

// Removes the plan's subfolders that ended empty; one that still holds a file stays.
void remove_empty_download_dirs(const DownloadPlan& plan);

}  // namespace tavrin
