#pragma once

#include <filesystem>

#include "core/error.hpp"
#include "install/install_events.hpp"

namespace tavrin {

// What an installation run tells its surroundings, in the run's own terms: the state it is in,
// how it ended, and which extractor it unpacks with. The page's events are one way to show it
// (ShellRunOutput); tests record the structs. state_changed() is called from any thread.
class RunOutput {
 public:
  virtual ~RunOutput() = default;

  virtual void state_changed(const InstallStatePayload& state) = 0;
  virtual void finished(const InstallResult& result) = 0;
  // The extractor that ships beside the program, or why it can't be found.
  virtual Result<std::filesystem::path> extractor() const = 0;
};

}  // namespace tavrin
