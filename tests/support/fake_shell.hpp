#pragma once

#include <chrono>
#include <cstddef>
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
  // Records the wait; gives what set_loads_settled said (true at first), at once.
  bool wait_for_loads(std::string_view window, std::chrono::milliseconds bound) override;
  bool close_window(std::string_view window) override;
  void exit(int code) override;

  struct LoadWait {
    std::string window;
    std::chrono::milliseconds bound;
    std::size_t exits_before;  // how many exits had been asked for by then
  };
  void set_loads_settled(bool settled);
  std::vector<LoadWait> load_waits() const;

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
  bool loads_settled_ = true;
  std::vector<LoadWait> load_waits_;
  std::vector<int> exit_codes_;
  std::vector<WindowOptions> opened_;
};

}  // namespace tavrin
