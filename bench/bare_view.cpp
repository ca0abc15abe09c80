// The start-up benchmark's yardstick: the installer's own start (logging, the shell, the main
// window with its size and bridge) on an empty page, without the installer page and without the
// hidden tracer window. The page logs "bare view ready" through the bridge as soon as its
// script runs, as the installer page logs "frontend init".
#include <fmt/core.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app_windows.hpp"
#include "core/log.hpp"
#include "core/page_contract.hpp"
#include "shell/command_router.hpp"
#include "shell/gtk_shell.hpp"

namespace {

// Beside where the installer keeps its log, so both write one file at start-up.
std::filesystem::path log_file() {
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : ".") / "Library" / "Logs" / "bare-view" /
         "bare view.log";
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  tavrin::setup_logging(args, log_file());

  tavrin::CommandRouter router;
  // The installer's own "log" command: the page's ready line takes the installer's path.
  namespace log_command = tavrin::page::log;
  router.add_sync(
      std::string(log_command::kName),
      {tavrin::page::key_list(log_command::kArgs),
       [](const tavrin::CommandArgs& call) -> tavrin::CommandReply {
         tavrin::logger(tavrin::LogTarget::Main).info("{}", call.text(log_command::kMessage));
         return nlohmann::json(nullptr);
       }});
  // The asset table linked here serves the empty page as "index.html".
  auto created = tavrin::GtkShell::create(router);
  if (!created) {
    fmt::print(stderr, "fatal: {}\n", created.error().message);
    return 1;
  }
  tavrin::GtkShell& shell = **created;
  if (auto opened = shell.open_window(tavrin::main_window_options()); !opened) {
    fmt::print(stderr, "fatal: {}\n", opened.error().message);
    return 1;
  }
  const int code = shell.run();
  std::fflush(stdout);
  std::quick_exit(code);
}
