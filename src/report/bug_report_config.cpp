#include "report/bug_report_config.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

namespace tavrin {
namespace {

Result<const nlohmann::json*> required_field(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) {
    return fail(fmt::format("error decoding response body: missing field `{}`", key));
  }
  return &*found;
}

}  // namespace

Result<BugReportConfig> decode_bug_report_config(std::string_view body) {
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(body);
  } catch (const nlohmann::json::parse_error& e) {
    return fail(fmt::format("error decoding response body: {}", e.what()));
  }
  if (!document.is_object()) {
    return fail("error decoding response body: expected an object");
  }

  const auto version = required_field(document, "version");
  if (!version) return std::unexpected(version.error());
  // Negative and fractional numbers are not unsigned integers to the parser.
  if (!(*version)->is_number_unsigned() ||
      (*version)->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
    return fail("error decoding response body: `version` is not an integer from 0 to 4294967295");
  }
  const auto server_url = required_field(document, "server_url");
  if (!server_url) return std::unexpected(server_url.error());
  if (!(*server_url)->is_string()) {
    return fail("error decoding response body: `server_url` is not a text");
  }
  return BugReportConfig{static_cast<std::uint32_t>((*version)->get<std::uint64_t>()),
                         (*server_url)->get<std::string>()};
}

bool is_acceptable(const BugReportConfig& config) {
  // A URL never holds control characters; refusing them keeps a hostile reply from writing
  // forged lines into the log through "get report url: …".
  const bool has_control = std::ranges::any_of(config.server_url, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
  return config.version == 2 && !config.server_url.empty() && !has_control;
}

}  // namespace tavrin
