#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "components/component_download.hpp"
#include "components/download_group.hpp"
#include "components/local_component.hpp"
#include "core/build_settings.hpp"
#include "core/channel.hpp"
#include "core/error.hpp"
#include "core/system_proxies.hpp"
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
  // Moves the system folder's old bundle aside, and deletes it once the new installation is in
  // place; when either fails it is retried as administrator.
  EntryMover move_old = move_entry;
  EntryRemover remove_old = remove_entry;
  // Told each step of the installation's commit once it is done; tests end the process there.
  std::function<void(std::string_view)> commit_steps;
  // Whether this run is the only one for the user (the single-instance lock is held). Without
  // that guarantee a run neither settles an earlier run's journal nor removes staging leftovers:
  // another run may be using them.
  bool exclusive = true;
  // Replaces download_componment (with `download`) when set.
  ComponentDownloader download_component;
  // Receives the run's progress task, which the run itself never waits for.
  std::function<void(Task<void>)> keep_progress_task;
  // Every download task of the run holds a token of it until the task ends.
  std::shared_ptr<TaskFence> fence;
  // The system's proxy settings, read when no proxy variable is set; none: no system proxies.
  std::shared_ptr<SystemProxies> system_proxies = make_libproxy_proxies();
};

inline constexpr std::size_t kProgressQueueCapacity = 100;

// The whole installation: an interrupted earlier one settled, feed, concurrent downloads with
// progress, components and application unpacked beside their places, then all of it committed at
// once (the old bundle of the system folder removed, the application in "{home}/Applications/",
// the components and their record). Tells
// `output` every phase (its progress task keeps the output as long as downloads go on); the
// error's text is what the page shows.
Result<void> run_install(const AppInfo& app, const std::shared_ptr<RunOutput>& output,
                         const RunOptions& options = {});

}  // namespace tavrin
