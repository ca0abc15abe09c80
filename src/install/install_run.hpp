#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "components/component_download.hpp"
#include "components/download_group.hpp"
#include "components/local_component.hpp"
#include "core/build_settings.hpp"
#include "core/channel.hpp"
#include "core/error.hpp"
#include "core/task.hpp"
#include "download/download_file.hpp"
#include "install/app_info.hpp"
#include "install/run_output.hpp"
#include "install/task_fence.hpp"
#include "parser/feed_document.hpp"
#include "parser/feed_trust.hpp"
#include "util/entry_removal.hpp"

namespace tavrin {

// What a run takes from its surroundings; the defaults are the product's.
struct RunOptions {
  // The online feed lies at "{config_origin}/config/mac/{business}/{product}/{brand}/...".
  std::string config_origin = "https://" + std::string(settings::kConfigHost);
  // The system applications folder, where an older copy of the application is removed.
  std::filesystem::path system_applications_dir = "/Applications";
  // The pauses between tries of every request of the run.
  RetryPolicy retry;
  // The keys the feed must be signed with; the run's component downloads get them too.
  FeedTrust feed_trust = FeedTrust::built_in();
  ComponentDownloadOptions download;
  // Deletes the old bundle; when that fails the removal is retried as administrator.
  EntryRemover remove_old = remove_entry;
  // Replaces download_componment (with `download`) when set.
  ComponentDownloader download_component;
  // Receives the run's progress task, which the run itself never waits for.
  std::function<void(Task<void>)> keep_progress_task;
  // Every download task of the run holds a token of it until the task ends.
  std::shared_ptr<TaskFence> fence;
  // No other installer of the user can be running (this one holds the single-instance lock):
  // only then are staging folders found beside the targets another run's leftovers, not its
  // work in progress.
  bool exclusive = true;
};

inline constexpr std::size_t kProgressQueueCapacity = 100;

// The whole installation: feed, concurrent downloads with progress, components unpacked and
// recorded, the old bundle removed, the application unpacked into "{home}/Applications/". Tells
// `output` every phase (its progress task keeps the output as long as downloads go on); the
// error's text is what the page shows.
Result<void> run_install(const AppInfo& app, const std::shared_ptr<RunOutput>& output,
                         const RunOptions& options = {});

}  // namespace tavrin
