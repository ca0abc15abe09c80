#include "core/log_format.hpp"

#include <fmt/format.h>

#include <ctime>
#include <iterator>
#include <string_view>

#include "core/log_escape.hpp"

namespace tavrin {
namespace {

std::string_view level_text(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
      return "TRACE";
    case spdlog::level::debug:
      return "DEBUG";
    case spdlog::level::info:
      return "INFO";
    case spdlog::level::warn:
      return "WARN";
    default:
      return "ERROR";
  }
}

}  // namespace

void LogLineFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
  const std::time_t seconds = spdlog::log_clock::to_time_t(msg.time);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  fmt::format_to(std::back_inserter(dest), "[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][",
                 utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                 utc.tm_sec, level_text(msg.level));
  // The target may be a library's log domain and the message holds outside text; escaped, they
  // keep the record on one line that no one can forge.
  append_log_escaped(std::string_view(msg.logger_name.data(), msg.logger_name.size()), dest);
  dest.push_back(']');
  dest.push_back(' ');
  append_log_escaped(std::string_view(msg.payload.data(), msg.payload.size()), dest);
  dest.push_back('\n');
}

std::unique_ptr<spdlog::formatter> LogLineFormatter::clone() const {
  return std::make_unique<LogLineFormatter>();
}

}  // namespace tavrin
