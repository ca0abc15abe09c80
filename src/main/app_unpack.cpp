/*
 * Unpacks an archive by running the 7z beside the program and turns its exit code into a result.
 * Details go to the log, while the caller gets a short text, with the exit code once the process
 * has run.
 */
#include "main/app_unpack.hpp"

#include <fmt/core.h>

#include "core/log.hpp"
#include "core/quoted_text.hpp"
#include "core/utf8.hpp"
#include "util/process.hpp"

namespace tavrin {
namespace {

// Quotes each argument on its own, so that a space in a path isn't mistaken for a break between
// arguments.
std::string debug_list(const std::vector<std::string>& items) {
  std::string text = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += ", ";
    text += quote_text(items[i]);
  }
  return text + "]";
}

}  // namespace

std::vector<std::string> installer_args(const std::filesystem::path& archive,
                                        const std::filesystem::path& home) {
  // -y answers 7z's questions with yes, and -o takes its folder without a space between.
  return {"x", "-y", archive.string(), "-o" + utf8_lossy(home.string()) + "/Applications/"};
}

Result<void> unpack_application(const Shell& shell, const std::filesystem::path& archive,
                                const std::filesystem::path& home) {
  auto& log = logger(LogTarget::Main);
  const auto args = installer_args(archive, home);
  log.info("run installer: {}", debug_list(args));
  // A failure to locate the extractor is put into the same result type as a failed run, so one
  // branch handles both.
  auto extractor = shell.locate_beside_executable("7z");
  auto run = extractor ? run_process(*extractor, args)
                       : Result<ProcessOutput>(std::unexpected(extractor.error()));
  if (!run) {
    log.info("{}", run.error().message);
    log.error("Failed to run installer");
    return fail("exec 7z error");
  }
  const std::string code = exit_code_text(run->exit_code);
  log.info("command exit status {}", code);
  if (run->exit_code == 0) return {};
  log.info("7z output: {}", utf8_lossy(run->standard_output));
  log.error("Failed to run installer");
  return fail(fmt::format("exec 7z error, error code {}", code));
}

}  // namespace tavrin
