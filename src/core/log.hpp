#pragma once

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

// The module that writes a line; its name is the line's target.
enum class LogTarget { Main, Parser, Download, Report, Util };

// The logger of a target. Usable before set-up: lines then go to standard output at INFO.
spdlog::logger& logger(LogTarget target);

// The logger of any other target name (a library's log domain), on the same outputs and level
// filter as the module loggers. A name gives the same logger every time; a module's own name
// gives that module's logger. Lives as long as the process.
spdlog::logger& logger_for(std::string_view target);

// DEBUG when an argument is exactly "--debug", INFO otherwise.
spdlog::level::level_enum log_level_for_args(const std::vector<std::string>& args);

// Largest log file (bytes) that is kept at start-up; a larger one is deleted.
inline constexpr std::uintmax_t kLogFileLimit = 40000;

// Whether start-up may delete a log file above kLogFileLimit; a process that only appends beside a
// running installer must leave that installer's log alone.
enum class LogSizeRule { DeleteLarge, Keep };

// Applies the level filter and adds the log file as a second output. When the folder or the file
// can't be made, logging goes on with standard output alone and standard error says so once.
// Returns whether the log file is in use.
bool setup_logging(const std::vector<std::string>& args, const std::filesystem::path& log_file,
                   LogSizeRule size_rule = LogSizeRule::DeleteLarge);

// Further outputs (tests capture lines with these). Each gets the line format.
void add_log_sink(std::shared_ptr<spdlog::sinks::sink> sink);
void remove_log_sink(const std::shared_ptr<spdlog::sinks::sink>& sink);

}  // namespace tavrin
