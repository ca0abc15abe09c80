#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace tavrin {

struct ProcessOutput {
  std::optional<int> exit_code;  // absent when a signal ended the process
  std::string standard_output;
  std::string standard_error;
};

// Starts the program without a shell in between (a name without "/" is looked up on PATH),
// collects both outputs and waits for its end. Standard input is /dev/null. An error means the
// program could not be started or waited for; its text is the system's.
Result<ProcessOutput> run_process(const std::filesystem::path& program,
                                  const std::vector<std::string>& args);

// "Some(0)", "Some(2)", or "None" for an end without an exit code.
std::string exit_code_text(const std::optional<int>& code);

}  // namespace tavrin
