#include "install/install_run.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "app/safe_name.hpp"
#include "components/component_placement.hpp"
#include "components/component_record.hpp"
#include "components/download_plan.hpp"
#include "core/atomic_file.hpp"
#include "core/connection_pool.hpp"
#include "core/http_client.hpp"
#include "core/log.hpp"
#include "core/proxy_routes.hpp"
#include "core/task.hpp"
#include "core/utf8.hpp"
#include "install/app_unpack.hpp"
#include "install/install_commit.hpp"
#include "install/install_events.hpp"
#include "install/progress_task.hpp"
#include "install/trust_state.hpp"
#include "parser/feed_retrieval.hpp"
#include "util/extract.hpp"
#include "util/folders.hpp"
#include "util/free_space.hpp"
#include "util/install_paths.hpp"
#include "util/staging.hpp"

namespace tavrin {
namespace {

spdlog::logger& log() { return logger(LogTarget::Main); }

struct Feed {
  Config config;
  std::string url;  // the address it is cached under; empty for a local feed
};

struct RunFolders {
  std::filesystem::path applications;  // the user's, where the bundle goes
  std::filesystem::path app_data;
  std::filesystem::path components;
  std::filesystem::path cache;
};

// Both values become folder names before anything is downloaded.
Result<void> check_request(const AppInfo& app) {
  if (auto checked = check_safe_name("name", app.name); !checked) return checked;
  return check_safe_name("appId", app.appId);
}

// The trust a signed feed is checked with: the build's, and what this user last installed from a
// signed feed.
Result<FeedTrust> feed_trust(const AppInfo& app, const RunOptions& options) {
  FeedTrust trust = options.feed_trust;
  if (!trust.signature_required()) return trust;
  const auto app_data = InstallPaths::of_user(app.name, app.appId).app_data();
  // Without a home folder the run ends once it makes its folders.
  if (!app_data) return trust;
  auto installed = read_trust_state(*app_data / kTrustStateFile);
  if (!installed) return std::unexpected(installed.error());
  trust.installed = std::move(*installed);
  return trust;
}

Result<Feed> read_feed(const AppInfo& app, const RunOptions& options, const FeedTrust& trust,
                       const ClientSharing& sharing) {
  Result<Config> config;
  std::string feed_url;
  if (!app.feedUrl.starts_with("http")) {
    log().info("offline mode, use local yml {}", app.feedUrl);
    config = parse_yml_from_file(app.feedUrl, trust);
  } else {
    feed_url = options.config_origin + "/config/mac/" + app.business + "/" + app.product + "/" +
               app.brand + "/latest-mac.yml";
    auto client = create_http_client(std::nullopt, sharing);
    if (!client) return std::unexpected(client.error());
    config = parse_yml(*client, feed_url, app.feedUrl, trust);
  }
  if (!config) {
    log().error("Failed to parse yml: {}", config.error().message);
    return std::unexpected(Error{"Failed to parse yml", config.error().cause});
  }
  log().info("get config finish, version: {}", config->version);
  return Feed{std::move(*config), std::move(feed_url)};
}

CommitOptions commit_options(const RunOptions& options) {
  return {.move_as_user = options.move_old,
          .remove_as_user = options.remove_old,
          .after_step = options.commit_steps};
}

// Where the components' staging folders are made: beside the component folder as it really is.
std::filesystem::path components_staging_parent(const InstallPaths& paths) {
  return real_folder(*paths.components()).parent_path();
}

// Staging folders of runs killed before their commit (no journal names them any more).
void remove_staging_leftovers(const AppInfo& app, const InstallPaths& paths,
                              const std::filesystem::path& app_data, const RunOptions& options) {
  StagingFolder::remove_stale(components_staging_parent(paths), app.appId);
  StagingFolder::remove_stale(real_folder(app_data), app.appId);
  StagingFolder::remove_stale(real_folder(paths.user_applications()), app.name);
  StagingFolder::remove_stale(options.system_applications_dir, app.name);
}

// What a killed earlier run left, before this run touches anything: the commit its journal
// records is finished or undone, then staging folders no journal needs are removed. A run that
// isn't the only one leaves all of it alone: another run may be using it.
Result<void> settle_earlier_run(const AppInfo& app, const RunOptions& options) {
  const InstallPaths paths = InstallPaths::of_user(app.name, app.appId);
  const auto app_data = paths.app_data();
  if (!app_data) return {};
  const auto journal = *app_data / kCommitJournalFile;
  if (!options.exclusive) {
    if (entry_exists(journal)) return fail("another installer is completing an installation");
    return {};
  }
  // Where this installation's commits put entries (install_everything): nothing else may move.
  const std::string bundle = app.name + ".app";
  const CommitPlace places[] = {
      {options.system_applications_dir, bundle, true},
      {paths.user_applications(), bundle},
      {*paths.components(), std::nullopt, false, components_staging_parent(paths)},
      {*app_data, std::string(kComponentRecordFile)},
  };
  if (auto settled = settle_interrupted_commit(journal, places, commit_options(options));
      !settled) {
    return fail(fmt::format("an interrupted installation could not be put back: {}",
                            settled.error().message));
  }
  remove_staging_leftovers(app, paths, *app_data, options);
  return {};
}

Result<RunFolders> make_folders(const AppInfo& app) {
  const InstallPaths paths = InstallPaths::of_user(app.name, app.appId);
  auto app_data = paths.app_data();
  if (!app_data) return std::unexpected(app_data.error());
  RunFolders folders{paths.user_applications(), *app_data, *paths.components(), *paths.cache()};
  for (const auto& folder : {folders.app_data, folders.components, folders.cache}) {
    if (auto made = make_dir_exist(folder); !made) return std::unexpected(made.error());
  }
  return folders;
}

ComponentDownloader downloader(const RunOptions& options, const FeedTrust& trust,
                               const ClientSharing& sharing) {
  ComponentDownloader download = options.download_component;
  if (!download) {
    ComponentDownloadOptions settings = options.download;
    settings.feed_trust = trust;
    settings.sharing = sharing;
    download = [settings = std::move(settings)](
                   Component component, const std::filesystem::path& dir,
                   const std::string& feed_url, Sender<ProgressMessage> progress) {
      return download_componment(std::move(component), dir, feed_url, std::move(progress),
                                 settings);
    };
  }
  if (!options.fence) return download;
  // Each download task holds its own copy, and with it a token, until it ends.
  return [download = std::move(download), token = options.fence->token()](
             Component component, const std::filesystem::path& dir, const std::string& feed_url,
             Sender<ProgressMessage> progress) {
    return download(std::move(component), dir, feed_url, std::move(progress));
  };
}

const LocalComponent& application_archive(const std::vector<LocalComponent>& downloaded) {
  return *std::ranges::find(downloaded, kInstallerRole, &LocalComponent::role);
}

// A replaced record keeps the permissions its owner gave it.
Result<void> keep_permissions(const std::filesystem::path& record,
                              const std::filesystem::path& staged) {
  std::error_code error;
  const auto status = std::filesystem::status(record, error);
  if (error || !std::filesystem::exists(status)) return {};
  std::filesystem::permissions(staged, status.permissions(), error);
  if (error) return fail(os_error_text(error.value()));
  return {};
}

// The record as it will be once the staged entries are in place.
Result<StagingFolder> stage_record(const ComponentList& components, const RunFolders& folders,
                                   const std::optional<StagedComponents>& staged,
                                   const AppInfo& app) {
  auto folder = StagingFolder::create(real_folder(folders.app_data), app.appId);
  if (!folder) return std::unexpected(folder.error());
  const auto will_exist = [&](const std::filesystem::path& path) {
    if (entry_exists(path)) return true;
    return staged && std::ranges::any_of(staged->entries, [&](const StagedEntry& entry) {
             return entry.destination.filename() == path.filename();
           });
  };
  const auto text = component_record_json(components, folders.components, will_exist);
  auto written = write_file_atomically(folder->path() / kComponentRecordFile, text);
  if (written)
    written = keep_permissions(folders.app_data / kComponentRecordFile,
                               folder->path() / kComponentRecordFile);
  if (!written) {
    log().error("Failed to write components.json: {}", written.error().message);
    return std::unexpected(written.error());
  }
  return folder;
}

// Unpacks every archive beside its place and checks it, then puts all of it in place by one
// commit: the system folder's older bundle goes first (so a refused prompt changes nothing), the
// record last.
Result<void> install_everything(const AppInfo& app, const std::vector<LocalComponent>& downloaded,
                                const RunFolders& folders, RunOutput& output,
                                const RunOptions& options) {
  ComponentList components;
  for (const auto& component : downloaded) {
    if (component.role != kInstallerRole) components.emplace_back(component);
  }
  const auto announce = [&](const UnpackStep& step) {
    output.state_changed({.state = InstallState::Installing,
                          .role = step.role,
                          .progress = step.progress,
                          .total_bytes = step.total_bytes,
                          .retry_in = std::nullopt});
  };
  // The application, the largest archive, unpacks beside the components rather than after them:
  // its writing to the drive then overlaps theirs. The events stay in their order.
  // The user's applications folder exists after this run only if the application was placed.
  FolderLeftAsFound applications_folder(folders.applications);
  const Extractor extractor = output.extractor();
  const std::filesystem::path archive = application_archive(downloaded).path.value();
  auto app_unpacking =
      spawn([&] { return stage_app_bundle(extractor, archive, folders.applications, app.name); });
  const JoinAtEnd app_unpacked{app_unpacking};
  auto staged_components = stage_components(components, folders.components, extractor, announce);
  if (!staged_components) return std::unexpected(staged_components.error());

  output.state_changed({.state = InstallState::Installing,
                        .role = std::string(kInstallerRole),
                        .progress = std::nullopt,
                        .total_bytes = std::nullopt,
                        .retry_in = std::nullopt});
  auto staged_app = flatten(app_unpacking.join());
  if (!staged_app) return std::unexpected(staged_app.error());
  auto record_folder = stage_record(components, folders, *staged_components, app);
  if (!record_folder) return std::unexpected(record_folder.error());

  InstallCommit commit(folders.app_data / kCommitJournalFile);
  commit.remove(options.system_applications_dir / (app.name + ".app"));
  if (*staged_components) {
    for (const auto& entry : (*staged_components)->entries) {
      commit.replace(entry, (*staged_components)->folder.path());
    }
    commit.own(std::move((*staged_components)->folder));
  }
  commit.replace(staged_app->bundle, staged_app->folder.path());
  commit.own(std::move(staged_app->folder));
  commit.record(
      {record_folder->path() / kComponentRecordFile, folders.app_data / kComponentRecordFile},
      record_folder->path());
  commit.own(std::move(*record_folder));
  if (auto committed = commit.run(commit_options(options)); !committed) return committed;
  applications_folder.keep();
  log().info("write components.json");
  log().info("installer completed");

  std::error_code error;
  for (const LocalComponent& component : components) {
    if (std::filesystem::remove(component.path.value(), error)) log().debug("Removed zip file");
  }
  if (std::filesystem::remove(archive, error)) log().debug("Removed installer file");
  return {};
}

// What was installed from a signed feed, so that no later run takes a lower version or an older
// signature of it. The installation is in place by now: a failure here leaves it there.
void record_trust(const Feed& feed, const RunFolders& folders) {
  const TrustState state{feed.config.version, *feed.config.signed_at};
  if (auto written = write_trust_state(folders.app_data / kTrustStateFile, state); !written) {
    log().error("Failed to write the trust state: {}", written.error().message);
    return;
  }
  log().info("trust state: version {}, timestamp {}", state.version, state.timestamp);
}

}  // namespace

Result<void> run_install(const AppInfo& app, const std::shared_ptr<RunOutput>& shared_output,
                         const RunOptions& options) {
  RunOutput& output = *shared_output;
  if (auto checked = check_request(app); !checked) return checked;
  if (auto settled = settle_earlier_run(app, options); !settled) return settled;
  output.state_changed({.state = InstallState::Parsing,
                        .role = std::nullopt,
                        .progress = std::nullopt,
                        .total_bytes = std::nullopt,
                        .retry_in = std::nullopt});
  // One set of kept connections, one patience with busy servers and one reading of the system's
  // proxies for the whole run: feed, probes, parts and components.
  const ClientSharing sharing{
      std::make_shared<ConnectionPool>(), options.retry,
      std::make_shared<BusyPatience>(options.retry.patience),
      options.system_proxies ? std::make_shared<ProxyRoutes>(options.system_proxies) : nullptr};
  const auto trust = feed_trust(app, options);
  if (!trust) {
    log().error("Failed to parse yml: {}", trust.error().message);
    return fail("Failed to parse yml");
  }
  auto feed = read_feed(app, options, *trust, sharing);
  if (!feed) return std::unexpected(feed.error());
  output.state_changed({.state = InstallState::Downloading,
                        .role = std::nullopt,
                        .progress = 0.0,
                        .total_bytes = 0,
                        .retry_in = std::nullopt});

  const auto folders = make_folders(app);
  if (!folders) return std::unexpected(folders.error());
  const auto plan = prepare_downloads(feed->config, folders->cache);
  if (!plan) return std::unexpected(plan.error());
  log().debug("total download size: {}", plan->total_bytes);
  // Nothing is fetched that the disk can't hold.
  if (auto room = check_room(folders->cache, bytes_not_cached(feed->config.componments, *plan),
                             "the download");
      !room) {
    return room;
  }

  auto [progress, progress_receiver] = make_channel<ProgressMessage>(kProgressQueueCapacity);
  const auto report = std::make_shared<DownloadReport>(shared_output, plan->total_bytes);
  auto progress_task = start_progress_task(report, std::move(progress_receiver));
  if (options.keep_progress_task) options.keep_progress_task(std::move(progress_task));
  // The page shows when every download waits on a busy server, and for how long.
  sharing.patience->set_listener([report](auto until) { report->busy(until); });

  const auto downloaded = download_all(feed->config.componments, plan->dirs, feed->url, progress,
                                       downloader(options, *trust, sharing));
  // Waits of downloads the run no longer waits for are not the page's to show.
  sharing.patience->set_listener({});
  report->close(downloaded && std::ranges::all_of(*downloaded, [](const auto& component) {
                  return component.path.has_value();
                }));
  if (!downloaded) return std::unexpected(downloaded.error());
  log().info("Download finished");
  for (const auto& component : *downloaded) {
    if (!component.path) {
      return fail("Download failed", component.failure.value_or(FailureCause{}));
    }
  }

  if (auto installed = install_everything(app, *downloaded, *folders, output, options);
      !installed) {
    return installed;
  }
  remove_empty_download_dirs(*plan);
  if (feed->config.signed_at) record_trust(*feed, *folders);
  return {};
}

}  // namespace tavrin
