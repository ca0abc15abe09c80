#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "core/error.hpp"
#include "core/shell.hpp"
#include "shell/command_router.hpp"

namespace tavrin {

// The program's own shell: the Shell the modules receive, and what the program's start-up needs
// besides. The platform's toolkit stays behind it.
class DesktopShell : public Shell {
 public:
  // The shell of this platform on the installer's pages; fails when there is no display.
  static Result<std::unique_ptr<DesktopShell>> create(const CommandRouter& router);

  // Raises the window above the others and gives it the focus; on the main thread only.
  virtual void present_window(std::string_view label) = 0;
  // Until the shell ends, each time the process receives the signal (one of SIGHUP, SIGINT,
  // SIGTERM, SIGUSR1, SIGUSR2 and SIGWINCH) the handler runs on the loop's thread, in place of
  // the signal's earlier action. On the main thread only.
  virtual void on_signal(int signal_number, std::function<void()> handler) = 0;
};

}  // namespace tavrin
