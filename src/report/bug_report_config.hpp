#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tavrin {

// The error-report service's answer to the configuration request.
struct BugReportConfig {
  std::uint32_t version = 0;
  std::string server_url;
};

// Decodes the reply body: a JSON object with an integer "version" (0..4294967295) and a text
// "server_url", both required; other keys are ignored.
Result<BugReportConfig> decode_bug_report_config(std::string_view body);

// Only format version 2 with a report URL is usable.
bool is_acceptable(const BugReportConfig& config);

}  // namespace tavrin
