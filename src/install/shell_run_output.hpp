#pragma once

#include <filesystem>

#include "core/shell.hpp"
#include "install/run_output.hpp"

namespace tavrin {

// A run's output as the page's events `install_state_changed` and `install_finished`, sent to
// every window of the shell.
class ShellRunOutput final : public RunOutput {
 public:
  ShellRunOutput(Shell& shell, Result<std::filesystem::path> extractor)
      : shell_(shell), extractor_(std::move(extractor)) {}

  void state_changed(const InstallStatePayload& state) override {
    emit_install_state(shell_, state);
  }
  void finished(const InstallResult& result) override { emit_install_finished(shell_, result); }
  Result<std::filesystem::path> extractor() const override { return extractor_; }

 private:
  Shell& shell_;
  Result<std::filesystem::path> extractor_;
};

}  // namespace tavrin
