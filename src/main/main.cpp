#include <fmt/core.h>
#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/app_commands.hpp"
#include "app/app_windows.hpp"
#include "app/single_instance.hpp"
#include "core/build_settings.hpp"
#include "core/log.hpp"
#include "install/install_command.hpp"
#include "shell/command_router.hpp"
#include "shell/gtk_shell.hpp"
#include "util/folders.hpp"
#include "util/install_paths.hpp"

namespace {

// The installer's own application, whose data folder holds the lock and whose log it writes.
tavrin::InstallPaths user_paths() {
  return tavrin::InstallPaths::of_user(std::string(tavrin::settings::kName),
                                       std::string(tavrin::settings::kAppId));
}

[[noreturn]] void fatal(const std::string& message) {
  tavrin::logger(tavrin::LogTarget::Main).error("{}", message);
  fmt::print(stderr, "fatal: {}\n", message);
  std::exit(1);
}

// One installer per user: a second one (a double click) leaves every file of the running one
// alone, even its log's size rule, asks it to come to the front and ends. Without a usable lock
// file the installer still runs (installing matters more than guarding); the reason is returned.
tavrin::Result<std::optional<tavrin::InstanceLock>> take_instance_lock(
    const std::vector<std::string>& args) {
  const auto app_data = user_paths().app_data();
  if (!app_data) return std::unexpected(app_data.error());
  auto acquired = tavrin::acquire_instance_lock(*app_data / tavrin::kInstanceLockFile);
  if (!acquired) return std::unexpected(acquired.error());
  if (auto* lock = std::get_if<tavrin::InstanceLock>(&*acquired)) return std::move(*lock);

  tavrin::setup_logging(args, user_paths().log_file(), tavrin::LogSizeRule::Keep);
  const auto holder = std::get<tavrin::HeldElsewhere>(*acquired).holder;
  tavrin::logger(tavrin::LogTarget::Main)
      .info("another installer is running (process {}); this one exits",
            holder ? std::to_string(*holder) : "unknown");
  if (holder) ::kill(*holder, SIGUSR2);
  std::fflush(stdout);
  std::quick_exit(0);
}

gboolean present_main_window(gpointer shell) {
  tavrin::logger(tavrin::LogTarget::Main).info("another installer was started; window raised");
  static_cast<tavrin::GtkShell*>(shell)->present_window(tavrin::kMainWindow);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  // A second installer sends this to raise our window; until the loop answers it, it must not
  // end the process.
  std::signal(SIGUSR2, SIG_IGN);
  const std::vector<std::string> args(argv, argv + argc);
  const auto instance_lock = take_instance_lock(args);
  tavrin::setup_logging(args, user_paths().log_file());
  if (!instance_lock) {
    tavrin::logger(tavrin::LogTarget::Main)
        .warn("no single-instance lock: {}", instance_lock.error().message);
  }

  tavrin::CommandRouter router;
  auto created = tavrin::GtkShell::create(router);
  if (!created) fatal(created.error().message);
  tavrin::GtkShell& shell = **created;
  tavrin::register_app_commands(router, shell);
  tavrin::InstallOptions install_options;
  install_options.args = args;
  tavrin::register_install_command(router, shell, std::move(install_options));

  if (auto opened = shell.open_window(tavrin::main_window_options()); !opened) {
    fatal(opened.error().message);
  }
  if (auto set_up = tavrin::open_tracer_window(shell); !set_up) fatal(set_up.error().message);

  g_unix_signal_add(SIGUSR2, present_main_window, &shell);

  const int code = shell.run();
  // Tasks may still be running (downloads a failed run left behind); ending without static
  // destructors keeps them from meeting torn-down loggers. Every log line is already flushed.
  std::fflush(stdout);
  std::quick_exit(code);
}
