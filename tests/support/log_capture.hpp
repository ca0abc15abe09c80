#pragma once

#include <spdlog/sinks/base_sink.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavrin::testing {

// Collects the formatted log lines written while it exists.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Whole lines, without the line feed.
  std::vector<std::string> lines() const;
  // The messages (text after "[target] ") of the lines with that target.
  std::vector<std::string> messages(const std::string& target) const;
  // Whether any line's message equals the text.
  bool contains(const std::string& message) const;

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
};

}  // namespace tavrin::testing
