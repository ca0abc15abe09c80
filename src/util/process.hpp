#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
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

// The end of a child's output, where its reasons stand, at most `limit` bytes (cut at the start,
// marked with "…"). Its bytes are kept as written: the log escapes what is not UTF-8, so a log
// line stays readable whatever the child wrote.
std::string output_excerpt(std::string_view output, std::size_t limit = 4000);

// "Some(0)", "Some(2)", or "None" for an end without an exit code.
std::string exit_code_text(const std::optional<int>& code);

}  // namespace tavrin
