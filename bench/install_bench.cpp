// Bench driver: one whole installation run without a window.
//
//   install_bench ORIGIN FEED_URL SYSTEM_APPS_DIR [TIMELINE_FILE] [--debug]
//
// ORIGIN is the configuration host ("http://127.0.0.1:PORT"), FEED_URL the install request's
// feed address, SYSTEM_APPS_DIR where an older copy would be removed. HOME must be a fresh folder.
// The run's log goes to standard output and the installer's log file; TIMELINE_FILE, when given,
// gets every log line and the phase events with milliseconds since start. The last line on
// standard error is "peak_rss_kib=N", the driver's own peak (the extractor runs as a child and
// is not counted). bench/install.sh times this process around it.
#include <spdlog/sinks/base_sink.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/build_settings.hpp"
#include "core/log.hpp"
#include "install/install_events.hpp"
#include "install/install_run.hpp"
#include "install/run_output.hpp"
#include "util/install_paths.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Lines stamped with the milliseconds since the driver started; callable from any thread.
class Timeline {
 public:
  explicit Timeline(const std::string& path) : out_(path) {}

  void write(std::string_view text) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count();
    std::lock_guard lock(mutex_);
    out_ << ms << ' ' << text << '\n';
  }

 private:
  const Clock::time_point start_ = Clock::now();
  std::mutex mutex_;
  std::ofstream out_;
};

// Copies each log line's message into the timeline; keeps its own format whatever it is given.
class TimelineSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit TimelineSink(Timeline& timeline) : timeline_(timeline) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    timeline_.write(std::string_view(msg.payload.data(), msg.payload.size()));
  }
  void flush_() override {}
  void set_pattern_(const std::string&) override {}
  void set_formatter_(std::unique_ptr<spdlog::formatter>) override {}

 private:
  Timeline& timeline_;
};

// No windows: the phase changes go to the timeline (the first download progress of 100 %, every
// "Installing"), the rest is dropped.
class TimelineOutput final : public tavrin::RunOutput {
 public:
  TimelineOutput(std::filesystem::path extractor, Timeline* timeline)
      : extractor_(std::move(extractor)), timeline_(timeline) {}

  void state_changed(const tavrin::InstallStatePayload& state) override {
    if (!timeline_) return;
    const bool installing = state.state == tavrin::InstallState::Installing;
    const bool complete = state.progress == 100.0;
    if (installing || (complete && !all_received_.exchange(true))) {
      timeline_->write("event " + tavrin::to_json(state));
    }
  }
  void finished(const tavrin::InstallResult&) override {}
  tavrin::Result<std::filesystem::path> extractor() const override { return extractor_; }

 private:
  std::filesystem::path extractor_;
  Timeline* timeline_;
  std::atomic<bool> all_received_{false};
};

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  std::vector<std::string> positional;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] != "--debug") positional.push_back(args[i]);
  }
  if (positional.size() < 3 || positional.size() > 4) {
    std::fprintf(stderr, "usage: %s ORIGIN FEED_URL SYSTEM_APPS_DIR [TIMELINE_FILE] [--debug]\n",
                 argv[0]);
    return 2;
  }
  tavrin::setup_logging(args, tavrin::InstallPaths::of_user(std::string(tavrin::settings::kName),
                                                            std::string(tavrin::settings::kAppId))
                                  .log_file());
  std::optional<Timeline> timeline;
  if (positional.size() == 4) {
    timeline.emplace(positional[3]);
    tavrin::add_log_sink(std::make_shared<TimelineSink>(*timeline));
  }

  const auto output = std::make_shared<TimelineOutput>(
      std::filesystem::path(TAVRIN_MACOS_DIR) / "7z", timeline ? &*timeline : nullptr);
  const tavrin::AppInfo app{.business = "video",
                            .product = "strela",
                            .name = std::string(tavrin::settings::kName),
                            .appId = std::string(tavrin::settings::kAppId),
                            .brand = "velmora",
                            .feedUrl = positional[1]};
  std::optional<tavrin::Task<void>> progress_task;
  tavrin::RunOptions options;
  options.config_origin = positional[0];
  options.system_applications_dir = positional[2];
  options.keep_progress_task = [&progress_task](tavrin::Task<void> task) {
    progress_task.emplace(std::move(task));
  };

  const auto result = tavrin::run_install(app, output, options);
  // The progress task ends once the last download has dropped its sender.
  if (progress_task) static_cast<void>(progress_task->join());
  if (timeline) timeline->write("run ended");
  if (!result) std::fprintf(stderr, "install failed: %s\n", result.error().message.c_str());
  std::fprintf(stderr, "peak_rss_kib=%ld\n", peak_rss_kib());
  return result ? 0 : 1;
}
