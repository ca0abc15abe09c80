/*
 * Runs one installation at a time and tells the page how it ended. `install` claims the running
 * flag, starts the fetch of the report address in the background, settles which feed to use and
 * waits for downloads left from an earlier run. The run itself goes through a guard that turns
 * exceptions into ordinary failures. A failure is logged with its cause, reported if the address
 * has arrived, and then announced; a success is announced and the application opened. The command
 * handler wraps this call and replies null either way.
 */
#include "install/install_command.hpp"

#include <exception>
#include <memory>
#include <mutex>
#include <utility>

#include "app/feed_location.hpp"
#include "core/log.hpp"
#include "core/utf8.hpp"
#include "install/install_events.hpp"
#include "install/shell_run_output.hpp"
#include "report/report_upload.hpp"
#include "util/install_paths.hpp"
#include "util/process.hpp"

namespace tavrin {

// Claimed with `exchange`, so that of two calls at the same moment just one sees false and goes
// on.
std::atomic<bool> RUNNING_INSTALL{false};

namespace {

spdlog::logger& log() { return logger(LogTarget::Main); }

// Every run that started must end with its `install_finished`, whatever escapes the run.
Result<void> guarded_run(const AppInfo& app, const std::shared_ptr<RunOutput>& output,
                         const RunOptions& options) {
  try {
    return run_install(app, output, options);
  } catch (const std::exception& e) {
    // An exception carries no cause, so `install` will fall back to the default one with this text
    // as its detail.
    return fail(std::string("task failed: ") + e.what());
  } catch (...) {
    return fail("task failed: unknown exception");
  }
}

// Reports only when the configuration task stored a URL and is not storing it right now.
void report_failure(ReportUrlHolder& holder, const AppInfo& app, const InstallOptions& options) {
  // Tries the lock without waiting: a configuration task that is storing the URL at this moment
  // must not delay the end of the run.
  const std::unique_lock lock(holder.mutex, std::try_to_lock);
  if (!lock.owns_lock() || holder.url.empty()) return;
  log().info("report error to {}", holder.url);
  static_cast<void>(report_error_to_server(holder.url, app.appId, app.name, options.version,
                                           options.report_timeouts));
}

}  // namespace

void install(Shell& shell, AppInfo request, const InstallOptions& options) {
  if (RUNNING_INSTALL.exchange(true)) return;
  // Shared with the configuration task, which may still write to it after this call has returned.
  auto holder = std::make_shared<ReportUrlHolder>();
  // Nobody waits for the configuration task; it ends on its own.
  start_bug_report_config_task(request.appId, options.version, holder, options.report_config_url,
                               options.report_timeouts);

  // Done before the log line below, so that the log shows the feed actually used.
  if (auto feed_url = get_feed_url_from_env(options.args, options.bundle_dir)) {
    request.feedUrl = std::move(*feed_url);
  }
  log().info("install {}/{}/{}, name: {}, {}, feed {}", request.business, request.product,
             request.brand, request.name, request.appId, request.feedUrl);

  // A Retry must not write the cache files that a failed run's downloads still write.
  if (!options.fence->open()) {
    log().info("waiting for the downloads of the earlier run to end");
    options.fence->wait();
  }
  RunOptions run = options.run;
  // The run's tasks are counted on the caller's fence; this is what lets the next run wait for
  // them.
  run.fence = options.fence;
  const auto output = std::make_shared<ShellRunOutput>(shell, options.extractor);
  if (auto result = guarded_run(request, output, run); !result) {
    const std::string& message = result.error().message;
    // A failure without a cause of its own gets the default code and its message as the detail.
    const FailureCause cause = result.error().cause.value_or(FailureCause{.detail = message});
    log().error("failed to install app: {}", message);
    log().info("cause of failure: {}: {}", cause_name(cause.code), cause.detail);
    // Runs before the event goes out, so the page hears of the failure once the upload has ended.
    report_failure(*holder, request, options);
    output->finished(
        {.error = true,
         .message = message,
         .cause = InstallCause{std::string(cause_name(cause.code)), cause.missing_bytes}});
    RUNNING_INSTALL = false;
    return;
  }
  output->finished({.error = false, .message = std::nullopt, .cause = std::nullopt});
  RUNNING_INSTALL = false;
  const std::string bundle =
      InstallPaths::of_user(request.name, request.appId).user_bundle().string();
  // The result is dropped: the installation has already succeeded, whether or not the application
  // opens.
  static_cast<void>(run_process("open", {bundle}));
}

void register_install_command(CommandRouter& router, Shell& shell, InstallOptions options) {
  namespace arg = page::install;
  // The handler keeps one copy of the options, and so one fence, for all its calls. It holds
  // `shell` by reference, so the shell must outlive the router.
  router.add_task(std::string(arg::kName),
                  {page::key_list(arg::kArgs),
                   [&shell, options = std::move(options)](const CommandArgs& args) -> CommandReply {
                     install(shell,
                             AppInfo{.business = args.text(arg::kBusiness),
                                     .product = args.text(arg::kProduct),
                                     .name = args.text(arg::kAppName),
                                     .appId = args.text(arg::kAppId),
                                     .brand = args.text(arg::kBrand),
                                     .feedUrl = args.text(arg::kFeedUrl)},
                             options);
                     return nlohmann::json(nullptr);
                   }});
}

}  // namespace tavrin
