/*
 * Declares a Shell for tests that keeps requests in memory, with a separate list for events,
 * scripts, closed windows and exit codes. A test can check the order within one list, but nothing
 * recorded here tells the order between two lists. The accessors return copies, so a result a test
 * holds doesn't change with later requests.
 */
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

  explicit FakeShell(std::filesystem::path executable_dir = {});

  void emit(std::string_view event, std::string payload_json) override;
  void eval_script(std::string_view window, std::string script) override;
  bool close_window(std::string_view window) override;
  void exit(int code) override;
  Result<std::filesystem::path> locate_beside_executable(std::string_view name) const override;

  std::vector<Event> events() const;
  std::vector<Script> scripts() const;
  std::vector<std::string> closed_windows() const;
  std::vector<int> exit_codes() const;

 private:
  std::filesystem::path executable_dir_;
  // Mutable, so that the const accessors can lock it too.
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> open_windows_{std::string(kMainWindow),
                                                   std::string(kTracerWindow)};
  std::vector<Event> events_;
  std::vector<Script> scripts_;
  std::vector<std::string> closed_;
  std::vector<int> exit_codes_;
};

}  // namespace tavrin
