#pragma once

#include <spdlog/formatter.h>

#include <memory>

namespace tavrin {

// "[YYYY-MM-DD][HH:MM:SS][LEVEL][target] message\n" with the time in UTC.
class LogLineFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
  std::unique_ptr<spdlog::formatter> clone() const override;
};

}  // namespace tavrin
