/*
 * Builds one process-wide set of loggers that share a single distributing sink, which starts with
 * standard output and gains a log file at set-up. A record first passes its logger's level filter;
 * the sink then hands it to each output, whose own formatter makes the line. Set-up can run again:
 * it changes levels on the existing loggers and swaps the file output, so references handed out
 * earlier stay valid.
 */
#include "core/log.hpp"

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <mutex>
#include <system_error>

#include "core/log_format.hpp"

namespace tavrin {
namespace {

// Every logger writes into one distributing sink, so a line reaches every output whole and in
// the same order.
struct Registry {
  // The order must match LogTarget, because logger() uses the enum value as the index: Report is 3
  // and so gets "tavrin::report".
  static constexpr std::array<std::string_view, 5> kNames = {
      "tavrin", "tavrin::parser", "tavrin::download", "tavrin::report", "tavrin::util"};

  Registry() : outputs(std::make_shared<spdlog::sinks::dist_sink_mt>()) {
    add(std::make_shared<spdlog::sinks::stdout_sink_mt>());
    for (std::size_t i = 0; i < kNames.size(); ++i) loggers[i] = make_logger(kNames[i]);
  }

  std::shared_ptr<spdlog::logger> make_logger(std::string_view name) const {
    auto made = std::make_shared<spdlog::logger>(std::string(name), outputs);
    made->set_level(level);
    // Trace is the lowest level, so each record that passes the filter is flushed at once and the
    // file can be read straight after a log call.
    made->flush_on(spdlog::level::trace);
    return made;
  }

  // Libraries log from any thread.
  spdlog::logger& named(std::string_view name) {
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      if (kNames[i] == name) return *loggers[i];
    }
    // Lookup and insertion share one lock, so two threads asking for the same new name get one
    // logger. It also keeps the level steady while make_logger() reads it.
    std::lock_guard lock(mutex);
    auto found = others.find(name);
    if (found == others.end()) found = others.emplace(std::string(name), make_logger(name)).first;
    return *found->second;
  }

  void set_level(spdlog::level::level_enum new_level) {
    std::lock_guard lock(mutex);
    // Stored as well as applied, so that loggers made later start at the same level.
    level = new_level;
    for (auto& each : loggers) each->set_level(level);
    for (auto& [name, each] : others) each->set_level(level);
  }

  void add(std::shared_ptr<spdlog::sinks::sink> sink) {
    // The formatter goes in before the sink joins the outputs, since other threads may write to it
    // from then on.
    sink->set_formatter(std::make_unique<LogLineFormatter>());
    outputs->add_sink(std::move(sink));
  }

  std::shared_ptr<spdlog::sinks::dist_sink_mt> outputs;
  std::shared_ptr<spdlog::sinks::sink> file;  // the log file, once set up
  std::array<std::shared_ptr<spdlog::logger>, 5> loggers;
  std::mutex mutex;  // guards the level and the other loggers
  spdlog::level::level_enum level = spdlog::level::info;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> others;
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

spdlog::logger& logger_for(std::string_view target) { return registry().named(target); }

spdlog::level::level_enum log_level_for_args(const std::vector<std::string>& args) {
  const bool debug = std::ranges::find(args, "--debug") != args.end();
  return debug ? spdlog::level::debug : spdlog::level::info;
}

bool setup_logging(const std::vector<std::string>& args, const std::filesystem::path& log_file,
                   LogSizeRule size_rule) {
  Registry& reg = registry();
  reg.set_level(log_level_for_args(args));
  // The old file output goes first; otherwise a second set-up on the same path would write each
  // line twice.
  if (reg.file) {
    reg.outputs->remove_sink(reg.file);
    reg.file.reset();
  }

  std::error_code error;
  std::filesystem::create_directories(log_file.parent_path(), error);
  if (!error && size_rule == LogSizeRule::DeleteLarge) {
    const auto size = std::filesystem::file_size(log_file, error);
    if (!error && size > kLogFileLimit) std::filesystem::remove(log_file, error);
    // A missing file makes file_size() fail, which is normal on a first run, so that error must
    // not stop the file from being opened.
    error.clear();
  }
  if (!error) {
    try {
      // False means append. If the constructor throws, reg.file stays null and a later set-up has
      // nothing to remove.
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
