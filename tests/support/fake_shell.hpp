#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/shell.hpp"

namespace tavrin {

// Records what the modules ask of the shell, for tests.
class FakeShell final : public Shell {
 public:
  struct Event {
    std::string name;
    std::string payload;
  };
  struct Script {
    std::string window;
    std::string script;
  };

  // Records the window; fails for a label that is open already, like a real shell.
  Result<void> open_window(const WindowOptions& options) override;
  bool has_window(std::string_view label) const override;
  // There is no loop to run: gives the first exit code asked for, or 0.
  int run() override;

  void emit(std::string_view event, std::string payload_json) override;
  void eval_script(std::string_view window, std::string script) override;
  bool close_window(std::string_view window) override;
  void exit(int code) override;

  std::vector<Event> events() const;
  std::vector<Script> scripts() const;
  std::vector<std::string> closed_windows() const;
  std::vector<int> exit_codes() const;
  std::vector<WindowOptions> opened_windows() const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> open_windows_{std::string(kMainWindow),
                                                   std::string(kTracerWindow)};
  std::vector<Event> events_;
  std::vector<Script> scripts_;
  std::vector<std::string> closed_;
  std::vector<int> exit_codes_;
  std::vector<WindowOptions> opened_;
};

}  // namespace tavrin
