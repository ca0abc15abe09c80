/*
 * Gathers spdlog output in memory. A sink that is registered while a LogCapture exists formats
 * each record to text and stores it, and the queries work on copies of the stored lines. They find
 * a message by the "] " that ends a bracketed field, so they depend on the log pattern.
 */
#include "support/log_capture.hpp"

#include <algorithm>

#include "core/log.hpp"

namespace tavrin::testing {

class LogCapture::Sink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> lines() const {
    std::lock_guard lock(lines_mutex_);
    return lines_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    std::string line(formatted.data(), formatted.size());
    if (!line.empty() && line.back() == '\n') line.pop_back();
    // The base class's mutex covers writers only; lines() doesn't take it, so the list needs a
    // lock of its own.
    std::lock_guard lock(lines_mutex_);
    lines_.push_back(std::move(line));
  }
  void flush_() override {}

 private:
  mutable std::mutex lines_mutex_;
  std::vector<std::string> lines_;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) { add_log_sink(sink_); }

LogCapture::~LogCapture() { remove_log_sink(sink_); }

std::vector<std::string> LogCapture::lines() const { return sink_->lines(); }

std::vector<std::string> LogCapture::messages(const std::string& target) const {
  std::vector<std::string> result;
  const std::string marker = "[" + target + "] ";
  for (const auto& line : lines()) {
    // For the target "net", a line ending in "[net] started" gives "started"; lines of other
    // targets are skipped.
    const auto at = line.find(marker);
    if (at != std::string::npos) result.push_back(line.substr(at + marker.size()));
  }
  return result;
}

bool LogCapture::contains(const std::string& message) const {
  const auto all = lines();
  return std::ranges::any_of(all, [&](const std::string& line) {
    // The message starts after the first "] " and must match to the line's end: "start" doesn't
    // match "started".
    const auto at = line.find("] ");
    return at != std::string::npos && line.compare(at + 2, std::string::npos, message) == 0;
  });
}

}  // namespace tavrin::testing
