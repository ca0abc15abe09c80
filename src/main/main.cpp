#include <fmt/core.h>

#include <string>
#include <vector>

#include "core/build_settings.hpp"
#include "core/log.hpp"
#include "main/log_path.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  tavrin::setup_logging(args, tavrin::installer_log_path());
  auto& log = tavrin::logger(tavrin::LogTarget::Main);
  log.info("{} {} started", tavrin::settings::kProductName, tavrin::settings::kVersion);
  // The installer window arrives with the application shell; until then nothing is installed.
  log.warn("the installer window is not available in this build; nothing was installed");
  return 1;
}
