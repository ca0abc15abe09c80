#include <fmt/core.h>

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
#include "shell/desktop_shell.hpp"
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

// Why the places of the lock that were passed over could not be used.
std::string unusable_text(const tavrin::InstanceLockOutcome& outcome) {
  std::string text;
  for (const auto& [file, reason] : outcome.unusable) {
    if (!text.empty()) text += "; ";
    text += file.empty() ? reason : fmt::format("{}: {}", file.string(), reason);
  }
  return text;
}

// Which lock guards this start, when it is not the usual one; the log must be set up.
void log_lock_place(const tavrin::InstanceLockOutcome& outcome) {
  auto& log = tavrin::logger(tavrin::LogTarget::Main);
  if (std::holds_alternative<tavrin::Unguarded>(outcome.state)) {
    log.warn("no single-instance lock ({}); staging folders of other runs are left alone",
             unusable_text(outcome));
  } else if (!outcome.unusable.empty()) {
    log.warn("single-instance lock on {} ({})", outcome.file.string(), unusable_text(outcome));
  }
}

// One installer per user: a second one (a double click) leaves every file of the running one
// alone, even its log's size rule, asks it to come to the front and ends. When the application
// data folder can't hold the lock file, a private file in the session's or the temporary folder
// holds it; without either the installer still runs (installing matters more than guarding).
tavrin::InstanceLockOutcome take_instance_lock(const std::vector<std::string>& args) {
  tavrin::InstanceLockFiles files{user_paths().app_data(),
                                  tavrin::fallback_instance_lock_file(tavrin::settings::kAppId)};
  if (files.preferred) *files.preferred /= tavrin::kInstanceLockFile;
  auto outcome = tavrin::acquire_instance_lock(files);
  const auto* held = std::get_if<tavrin::HeldElsewhere>(&outcome.state);
  if (held == nullptr) return outcome;

  tavrin::setup_logging(args, user_paths().log_file(), tavrin::LogSizeRule::Keep);
  log_lock_place(outcome);
  tavrin::logger(tavrin::LogTarget::Main)
      .info("another installer is running (process {}); this one exits",
            held->holder ? std::to_string(*held->holder) : "unknown");
  if (held->holder) ::kill(*held->holder, SIGUSR2);
  std::fflush(stdout);
  std::quick_exit(0);
}

// A second installer's call to come to the front, while ours is still starting.
volatile std::sig_atomic_t raise_asked = 0;
extern "C" void note_raise_asked(int) { raise_asked = 1; }

}  // namespace

int main(int argc, char** argv) {
  // A second installer sends this to raise our window. Until the loop answers it, it is noted
  // (ignored, one sent during our start-up would be lost; by default it would end the process).
  std::signal(SIGUSR2, note_raise_asked);
  const std::vector<std::string> args(argv, argv + argc);
  const auto instance_lock = take_instance_lock(args);
  tavrin::setup_logging(args, user_paths().log_file());
  log_lock_place(instance_lock);

  tavrin::CommandRouter router;
  auto created = tavrin::DesktopShell::create(router);
  if (!created) fatal(created.error().message);
  tavrin::DesktopShell& shell = **created;
  tavrin::register_app_commands(router, shell);
  tavrin::InstallOptions install_options;
  install_options.args = args;
  install_options.run.exclusive = instance_lock.guarded();
  tavrin::register_install_command(router, shell, std::move(install_options));

  if (auto opened = shell.open_window(tavrin::main_window_options()); !opened) {
    fatal(opened.error().message);
  }
  if (auto set_up = tavrin::open_tracer_window(shell); !set_up) fatal(set_up.error().message);

  const auto raise_window = [&shell] {
    tavrin::logger(tavrin::LogTarget::Main).info("another installer was started; window raised");
    shell.present_window(tavrin::kMainWindow);
  };
  shell.on_signal(SIGUSR2, raise_window);
  if (raise_asked != 0) raise_window();

  const int code = shell.run();
  // Tasks may still be running (downloads a failed run left behind); ending without static
  // destructors keeps them from meeting torn-down loggers. Every log line is already flushed.
  std::fflush(stdout);
  std::quick_exit(code);
}
