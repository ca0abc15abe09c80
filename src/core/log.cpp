#include "core/log.hpp"

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <system_error>

#include "core/log_format.hpp"

namespace tavrin {
namespace {

// Every logger writes into one distributing sink, so a line reaches every output whole and in
// the same order.
struct Registry {
  Registry() : outputs(std::make_shared<spdlog::sinks::dist_sink_mt>()) {
    add(std::make_shared<spdlog::sinks::stdout_sink_mt>());
    const std::array<const char*, 5> names = {"tavrin", "tavrin::parser", "tavrin::download",
                                              "tavrin::report", "tavrin::util"};
    for (std::size_t i = 0; i < names.size(); ++i) {
      loggers[i] = std::make_shared<spdlog::logger>(names[i], outputs);
      loggers[i]->set_level(spdlog::level::info);
      loggers[i]->flush_on(spdlog::level::trace);
    }
  }

  void add(std::shared_ptr<spdlog::sinks::sink> sink) {
    sink->set_formatter(std::make_unique<LogLineFormatter>());
    outputs->add_sink(std::move(sink));
  }

  std::shared_ptr<spdlog::sinks::dist_sink_mt> outputs;
  std::shared_ptr<spdlog::sinks::sink> file;  // the log file, once set up
  std::array<std::shared_ptr<spdlog::logger>, 5> loggers;
};

// Never destroyed: tasks that outlive main() (downloads left to run to their own end) may still
// log while the process exits.
Registry& registry() {
  static Registry* const instance = new Registry();
  return *instance;
}

}  // namespace

spdlog::logger& logger(LogTarget target) {
  return *registry().loggers[static_cast<std::size_t>(target)];
}

spdlog::level::level_enum log_level_for_args(const std::vector<std::string>& args) {
  const bool debug = std::ranges::find(args, "--debug") != args.end();
  return debug ? spdlog::level::debug : spdlog::level::info;
}

bool setup_logging(const std::vector<std::string>& args, const std::filesystem::path& log_file) {
  Registry& reg = registry();
  const auto level = log_level_for_args(args);
  for (auto& each : reg.loggers) each->set_level(level);
  if (reg.file) {
    reg.outputs->remove_sink(reg.file);
    reg.file.reset();
  }

  std::error_code error;
  std::filesystem::create_directories(log_file.parent_path(), error);
  if (!error) {
    const auto size = std::filesystem::file_size(log_file, error);
    if (!error && size > kLogFileLimit) std::filesystem::remove(log_file, error);
    error.clear();
  }
  if (!error) {
    try {
      reg.file = std::make_shared<spdlog::sinks::basic_file_sink_mt>(log_file.string(), false);
      reg.add(reg.file);
      return true;
    } catch (const spdlog::spdlog_ex& e) {
      std::fprintf(stderr, "log file %s unavailable (%s); logging to standard output only\n",
                   log_file.c_str(), e.what());
      return false;
    }
  }
  std::fprintf(stderr, "log folder %s unavailable (%s); logging to standard output only\n",
               log_file.parent_path().c_str(), error.message().c_str());
  return false;
}

void add_log_sink(std::shared_ptr<spdlog::sinks::sink> sink) { registry().add(std::move(sink)); }

void remove_log_sink(const std::shared_ptr<spdlog::sinks::sink>& sink) {
  registry().outputs->remove_sink(sink);
}

}  // namespace tavrin
