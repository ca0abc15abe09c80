#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "components/local_component.hpp"
#include "core/channel.hpp"
#include "core/error.hpp"
#include "download/download_file.hpp"
#include "parser/feed_document.hpp"

namespace tavrin {

// One component download of a run: component, download folder, feed address, progress.
using ComponentDownloader = std::function<LocalComponent(
    Component, const std::filesystem::path&, const std::string&, Sender<ProgressMessage>)>;

// Starts one task per component, all at once, each downloading into its folder of `dirs`, and
// waits for them as a group: the records in list order, or the failure of the first task that
// ends abnormally. The other tasks then run on to their own end.
Result<std::vector<LocalComponent>> download_all(const std::vector<Component>& components,
                                                 const std::vector<std::filesystem::path>& dirs,
                                                 const std::string& feed_url,
                                                 const Sender<ProgressMessage>& progress,
                                                 const ComponentDownloader& download);

}  // namespace tavrin
