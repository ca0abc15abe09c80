#include <fmt/core.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "core/log.hpp"
#include "main/app_commands.hpp"
#include "main/app_windows.hpp"
#include "main/install_command.hpp"
#include "main/log_path.hpp"
#include "shell/command_router.hpp"
#include "shell/gtk_shell.hpp"

namespace {

[[noreturn]] void fatal(const std::string& message) {
  tavrin::logger(tavrin::LogTarget::Main).error("{}", message);
  fmt::print(stderr, "fatal: {}\n", message);
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  tavrin::setup_logging(args, tavrin::installer_log_path());

  tavrin::CommandRouter router;
  auto created = tavrin::GtkShell::create(router);
  if (!created) fatal(created.error().message);
  tavrin::Shell& shell = **created;
  tavrin::register_app_commands(router, shell);
  tavrin::InstallOptions install_options;
  install_options.args = args;
  tavrin::register_install_command(router, shell, std::move(install_options));

  if (auto opened = shell.open_window(tavrin::main_window_options()); !opened) {
    fatal(opened.error().message);
  }
  if (auto set_up = tavrin::open_tracer_window(shell); !set_up) fatal(set_up.error().message);

  const int code = shell.run();
  // Tasks may still be running (downloads a failed run left behind); ending without static
  // destructors keeps them from meeting torn-down loggers. Every log line is already flushed.
  std::fflush(stdout);
  std::quick_exit(code);
}
