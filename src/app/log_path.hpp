#pragma once

#include <filesystem>

namespace tavrin {

// "{home}/Library/Logs/{bundle identifier}/{product name}.log".
std::filesystem::path installer_log_path();

}  // namespace tavrin
