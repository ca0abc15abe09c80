#include "install/install_run.hpp"

#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "app/safe_name.hpp"
#include "components/component_placement.hpp"
#include "components/component_record.hpp"
#include "components/download_plan.hpp"
#include "core/connection_pool.hpp"
#include "core/http_client.hpp"
#include "core/log.hpp"
#include "core/utf8.hpp"
#include "install/app_unpack.hpp"
#include "install/install_events.hpp"
#include "install/progress_task.hpp"
#include "parser/feed_retrieval.hpp"
#include "util/folders.hpp"
#include "util/install_paths.hpp"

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

Result<Feed> read_feed(const AppInfo& app, const RunOptions& options,
                       const ClientSharing& sharing) {
  Result<Config> config;
  std::string feed_url;
  if (!app.feedUrl.starts_with("http")) {
    log().info("offline mode, use local yml {}", app.feedUrl);
    config = parse_yml_from_file(app.feedUrl, options.feed_trust);
  } else {
    feed_url = options.config_origin + "/config/mac/" + app.business + "/" + app.product + "/" +
               app.brand + "/latest-mac.yml";
    auto client = create_http_client(std::nullopt, sharing);
    if (!client) return std::unexpected(client.error());
    config = parse_yml(*client, feed_url, app.feedUrl, options.feed_trust);
  }
  if (!config) {
    log().error("Failed to parse yml: {}", config.error().message);
    return fail("Failed to parse yml");
  }
  log().info("get config finish, version: {}", config->version);
  return Feed{std::move(*config), std::move(feed_url)};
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

ComponentDownloader downloader(const RunOptions& options, const ClientSharing& sharing) {
  ComponentDownloader download = options.download_component;
  if (!download) {
    ComponentDownloadOptions settings = options.download;
    settings.feed_trust = options.feed_trust;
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

// Unpacks the components other than the application archive and records them; the record is
// written once they are in place, and a record that can't be written puts the earlier ones back,
// so that it always names what is installed.
Result<void> place_components(const std::vector<LocalComponent>& downloaded,
                              const RunFolders& folders, RunOutput& output) {
  ComponentList components;
  for (const auto& component : downloaded) {
    if (component.role != kInstallerRole) components.emplace_back(component);
  }
  const auto announce = [&](const UnpackStep& step) {
    output.state_changed({.state = InstallState::Installing,
                          .role = step.role,
                          .progress = step.progress,
                          .total_bytes = step.total_bytes});
  };
  return install_and_record_components(components, folders.components,
                                       folders.app_data / kComponentRecordFile, output.extractor(),
                                       announce);
}

Result<void> install_application(const AppInfo& app, const std::vector<LocalComponent>& downloaded,
                                 const RunFolders& folders, RunOutput& output,
                                 const RunOptions& options) {
  output.state_changed({.state = InstallState::Installing,
                        .role = std::string(kInstallerRole),
                        .progress = std::nullopt,
                        .total_bytes = std::nullopt});
  const LocalComponent* installer = nullptr;
  for (const auto& component : downloaded) {
    if (component.role == kInstallerRole) {
      installer = &component;
      break;
    }
  }
  const std::filesystem::path archive = installer->path.value();
  const auto old_bundle = options.system_applications_dir / (app.name + ".app");
  if (auto installed =
          install_app_bundle(output.extractor(), archive, folders.applications, app.name,
                             OldBundle{.path = old_bundle, .remover = options.remove_old});
      !installed) {
    return installed;
  }
  log().info("installer completed");
  std::error_code error;
  if (std::filesystem::remove(archive, error)) log().debug("Removed installer file");
  return {};
}

}  // namespace

Result<void> run_install(const AppInfo& app, const std::shared_ptr<RunOutput>& shared_output,
                         const RunOptions& options) {
  RunOutput& output = *shared_output;
  if (auto checked = check_request(app); !checked) return checked;
  output.state_changed({.state = InstallState::Parsing,
                        .role = std::nullopt,
                        .progress = std::nullopt,
                        .total_bytes = std::nullopt});
  // One set of kept connections for the whole run: feed, probes, parts and components.
  const ClientSharing sharing{std::make_shared<ConnectionPool>(), options.retry};
  auto feed = read_feed(app, options, sharing);
  if (!feed) return std::unexpected(feed.error());
  output.state_changed({.state = InstallState::Downloading,
                        .role = std::nullopt,
                        .progress = 0.0,
                        .total_bytes = 0});

  const auto folders = make_folders(app);
  if (!folders) return std::unexpected(folders.error());
  const auto plan = prepare_downloads(feed->config, folders->cache);
  if (!plan) return std::unexpected(plan.error());
  log().debug("total download size: {}", plan->total_bytes);

  auto [progress, progress_receiver] = make_channel<ProgressMessage>(kProgressQueueCapacity);
  auto progress_task =
      start_progress_task(shared_output, std::move(progress_receiver), plan->total_bytes);
  if (options.keep_progress_task) options.keep_progress_task(std::move(progress_task));

  const auto downloaded = download_all(feed->config.componments, plan->dirs, feed->url, progress,
                                       downloader(options, sharing));
  if (!downloaded) return std::unexpected(downloaded.error());
  log().info("Download finished");
  for (const auto& component : *downloaded) {
    if (!component.path) return fail("Download failed");
  }

  if (auto placed = place_components(*downloaded, *folders, output); !placed) return placed;
  if (auto installed = install_application(app, *downloaded, *folders, output, options);
      !installed) {
    return installed;
  }
  remove_empty_download_dirs(*plan);
  return {};
}

}  // namespace tavrin
