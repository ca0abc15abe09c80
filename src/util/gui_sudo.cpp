/*
 * Runs a command as administrator by wrapping it in an AppleScript given to osascript. Arguments
 * pass through two layers of quoting, first for the shell and then for the AppleScript string, and
 * the order matters because the layers are undone in reverse.
 */
#include "util/gui_sudo.hpp"

#include <fmt/core.h>

#include "core/log.hpp"
#include "core/utf8.hpp"
#include "util/process.hpp"

namespace tavrin {

std::string shell_quote(std::string_view argument) {
  std::string quoted = "'";
  for (const char c : argument) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added,
      // and a new one opened: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

std::string admin_shell_script(std::string_view command, const std::vector<std::string>& args) {
  // Goes in as given, without quoting, so it must already be valid shell text.
  std::string command_line(command);
  for (const auto& each : args) {
    command_line += ' ';
    command_line += shell_quote(each);
  }
  std::string literal;
  for (const char c : command_line) {
    // Escapes the finished command line, including backslashes that shell_quote added: 'it'\''s'
    // becomes 'it'\\''s'.
    if (c == '\\' || c == '"') literal += '\\';
    literal += c;
  }
  return fmt::format("do shell script \"{}\" with administrator privileges", literal);
}

Result<std::string> execute_command_with_gui_sudo(std::string_view command,
                                                  const std::vector<std::string>& args) {
  const std::string script = admin_shell_script(command, args);
  logger(LogTarget::Util).info("sudo command : {}", script);
  auto output = run_process("osascript", {"-e", script});
  if (!output) return fail(fmt::format("Failed to execute command: {}", output.error().message));
  if (output->exit_code == 0) return utf8_lossy(output->standard_output);
  // Declined at the prompt, or refused as administrator too: either way a right we lack.
  return fail(utf8_lossy(output->standard_error),
              {CauseCode::Permission, fmt::format("the administrator command failed: {}",
                                                  utf8_lossy(output->standard_error))});
}

}  // namespace tavrin
