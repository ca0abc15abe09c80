#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace tavrin {

// The argument as one shell word in single quotes.
std::string shell_quote(std::string_view argument);

// The AppleScript that runs the command line as administrator.
std::string admin_shell_script(std::string_view command, const std::vector<std::string>& args);

// Runs the command as administrator through osascript's authorisation prompt. Every argument
// reaches the command unchanged. Gives the command's standard output, or its standard error
// when it (or the prompt) failed.
Result<std::string> execute_command_with_gui_sudo(std::string_view command,
                                                  const std::vector<std::string>& args);

}  // namespace tavrin
