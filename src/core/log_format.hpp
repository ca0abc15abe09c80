#pragma once

#include <spdlog/formatter.h>

#include <memory>

namespace tavrin {

// "[YYYY-MM-DD][HH:MM:SS][LEVEL][target] message\n" with the time in UTC. A record is always one
// line: control characters and invalid UTF-8 in the target and the message are written as escapes
// (see append_log_escaped).
class LogLineFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
  std::unique_ptr<spdlog::formatter> clone() const override;
};

}  // namespace tavrin
