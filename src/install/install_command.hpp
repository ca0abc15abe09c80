#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/build_settings.hpp"
#include "core/shell.hpp"
#include "install/app_info.hpp"
#include "install/install_run.hpp"
#include "report/config_task.hpp"
#include "report/report_http.hpp"
#include "shell/command_router.hpp"
#include "util/extract.hpp"
#include "util/folders.hpp"

namespace tavrin {

// True while an installation runs; `install` tests and sets it in one step.
extern std::atomic<bool> RUNNING_INSTALL;

// What the command takes from its surroundings; the defaults are the product's.
struct InstallOptions {
  RunOptions run;
  // The program arguments, the program path first (for a "--feed-url" override).
  std::vector<std::string> args;
  // The folder holding the installer bundle, where a local feed may lie.
  std::optional<std::filesystem::path> bundle_dir = get_app_bundle_dir();
  std::string version{settings::kVersion};
  std::string report_config_url = default_bug_report_config_url();
  ReportTimeouts report_timeouts;
  // Shared by the runs of one process: a run starts after the tasks of the earlier ones ended.
  std::shared_ptr<TaskFence> fence = std::make_shared<TaskFence>();
  // The extractor the runs unpack with: the one shipped beside the program.
  Extractor extractor = locate_beside_executable("7z");
};

// One `install` call: at most one run at a time, the report configuration fetched alongside, the
// run, then exactly one `install_finished`; a failure is reported when the report URL is known,
// a success opens the installed application. Returns when all of that has ended.
void install(Shell& shell, AppInfo request, const InstallOptions& options);

// Registers `install` (name, appId, feedUrl, business, product, brand) as a task command.
void register_install_command(CommandRouter& router, Shell& shell, InstallOptions options);

}  // namespace tavrin
