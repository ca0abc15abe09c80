/*
 * Translates between the native side and the page. Page names become URLs under the asset scheme,
 * incoming message text becomes one typed PageMessage or an error, and outgoing events and close
 * requests become scripts for the page to run. Both scripts check the page's protocol first and
 * tolerate a page without a bridge. The functions keep no state.
 */
#include "shell/bridge_protocol.hpp"

#include <fmt/core.h>

#include <cmath>

namespace tavrin {
namespace {

using nlohmann::json;

std::string asset_origin() { return fmt::format("{}://localhost", kAssetScheme); }

// A JSON string literal is a JavaScript string literal holding the same text.
std::string js_string(std::string_view text) {
  // The replace handler swaps invalid UTF-8 for U+FFFD; the default would throw.
  return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

// The page's own dimension: a whole number of logical pixels within reason.
Result<int> dimension(const json& message, const char* key) {
  const auto found = message.find(key);
  if (found == message.end() || !found->is_number()) {
    return fail(fmt::format("window size needs a numeric {}", key));
  }
  const double value = found->get<double>();
  // Checked before rounding, so the result stays within 1 to 16384: 1.5 becomes 2, while 0.9 and
  // 16384.2 are refused.
  if (!std::isfinite(value) || value < 1 || value > 16384) {
    return fail(fmt::format("window {} {} is out of range", key, found->dump()));
  }
  return static_cast<int>(std::lround(value));
}

}  // namespace

std::string page_url(std::string_view page) {
  // Full URLs pass unchanged; "trace.html" and "/trace.html" give the same asset URL.
  if (page.find("://") != std::string_view::npos) return std::string(page);
  if (page.starts_with('/')) page.remove_prefix(1);
  return fmt::format("{}/{}", asset_origin(), page);
}

// The added slash ends the host name, so a host that merely begins with "localhost" doesn't match.
bool is_asset_page(std::string_view url) { return url.starts_with(asset_origin() + "/"); }

Result<PageMessage> parse_page_message(std::string_view text) {
  // With exceptions off, bad JSON gives a discarded value, which is not an object.
  const json message = json::parse(text, nullptr, false);
  if (!message.is_object()) return fail("malformed message from the page");
  // Looked at before "window", so a message with both is a command. Missing args become null.
  if (const auto cmd = message.find("cmd"); cmd != message.end()) {
    if (!cmd->is_string()) return fail("malformed message from the page");
    const auto args = message.find("args");
    return CommandCall{cmd->get<std::string>(), args == message.end() ? json() : *args};
  }
  if (const auto op = message.find("window"); op != message.end()) {
    if (*op == "setInnerSize") {
      auto width = dimension(message, "width");
      if (!width) return std::unexpected(width.error());
      auto height = dimension(message, "height");
      if (!height) return std::unexpected(height.error());
      return SetInnerSize{*width, *height};
    }
    if (*op == "close") return CloseWindow{};
    return fail(fmt::format("unknown window operation {}", op->dump()));
  }
  return fail("malformed message from the page");
}

// location.protocol can't be redefined by a page, so a page of another origin never sees the
// event, even one that defines the bridge's global itself.
std::string event_script(std::string_view event, std::string_view payload_json) {
  // Doubled braces are fmt's escape for single ones. The payload is quoted as well, so dispatch
  // receives JSON text, not an object.
  return fmt::format(
      "(() => {{ if (location.protocol !== \"{}:\") return; const b = window.__TAVRIN_BRIDGE__; "
      "if (b) b.dispatch({}, {}); }})();",
      kAssetScheme, js_string(event), js_string(payload_json));
}

// The script yields a plain boolean: false for another protocol, a missing bridge or a falsy
// answer from requestClose.
std::string close_request_script() {
  return fmt::format(
      "(() => {{ if (location.protocol !== \"{}:\") return false; const b = "
      "window.__TAVRIN_BRIDGE__; return !!(b && b.requestClose()); }})();",
      kAssetScheme);
}

}  // namespace tavrin
