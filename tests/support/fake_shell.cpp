/*
 * Stands in for the shell in tests by keeping calls as entries in vectors, which the getters
 * return as copies. One mutex guards all of it, so modules may call from their own threads while a
 * test reads. The set of open labels holds the main and tracer windows from the start, so these
 * count as open before any open_window.
 */
#include "support/fake_shell.hpp"

namespace tavrin {

Result<void> FakeShell::open_window(const WindowOptions& options) {
  std::lock_guard lock(mutex_);
  // The insert checks and claims the label in one step; a refused window leaves no entry in
  // opened_.
  if (!open_windows_.insert(options.label).second) {
    return fail("a window labelled " + options.label + " exists already");
  }
  opened_.push_back(options);
  return {};
}

bool FakeShell::has_window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return open_windows_.contains(label);
}

int FakeShell::run() {
  std::lock_guard lock(mutex_);
  // Later codes are recorded but don't change the answer: after exit(3) and exit(0) this gives 3.
  return exit_codes_.empty() ? 0 : exit_codes_.front();
}

void FakeShell::emit(std::string_view event, std::string payload_json) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(event), std::move(payload_json)});
}

void FakeShell::eval_script(std::string_view window, std::string script) {
  std::lock_guard lock(mutex_);
  scripts_.push_back({std::string(window), std::move(script)});
}

bool FakeShell::wait_for_loads(std::string_view window, std::chrono::milliseconds bound) {
  std::lock_guard lock(mutex_);
  // The count of exits places the wait in time: 0 means that it came before any exit.
  load_waits_.push_back({std::string(window), bound, exit_codes_.size()});
  return loads_settled_;
}

void FakeShell::set_loads_settled(bool settled) {
  std::lock_guard lock(mutex_);
  loads_settled_ = settled;
}

std::vector<FakeShell::LoadWait> FakeShell::load_waits() const {
  std::lock_guard lock(mutex_);
  return load_waits_;
}

bool FakeShell::close_window(std::string_view window) {
  std::lock_guard lock(mutex_);
  auto it = open_windows_.find(window);
  if (it == open_windows_.end()) return false;
  // An erased label can be opened again.
  open_windows_.erase(it);
  closed_.emplace_back(window);
  return true;
}

void FakeShell::exit(int code) {
  std::lock_guard lock(mutex_);
  exit_codes_.push_back(code);
}

std::vector<FakeShell::Event> FakeShell::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<FakeShell::Script> FakeShell::scripts() const {
  std::lock_guard lock(mutex_);
  return scripts_;
}

std::vector<std::string> FakeShell::closed_windows() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::vector<int> FakeShell::exit_codes() const {
  std::lock_guard lock(mutex_);
  return exit_codes_;
}

std::vector<WindowOptions> FakeShell::opened_windows() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

}  // namespace tavrin
