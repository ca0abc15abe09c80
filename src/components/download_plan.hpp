#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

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

}  // namespace tavrin
