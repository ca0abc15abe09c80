#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

#include "core/error.hpp"

namespace tavrin {

// The installer's own pages are served under "tavrin://localhost/"; nothing else is.
inline constexpr std::string_view kAssetScheme = "tavrin";
// The name under which a page posts to the shell (window.webkit.messageHandlers.tavrin).
inline constexpr std::string_view kMessageHandler = "tavrin";

// The URL of a page: an asset path ("index.html", "/trace.html") becomes an asset URL; a URL
// with a scheme is kept.
std::string page_url(std::string_view page);

// Whether the page at the URL is one of the installer's own.
bool is_asset_page(std::string_view url);

// What a page asks of the shell, as the bridge posts it.
struct CommandCall {
  std::string name;
  nlohmann::json args;
};
struct SetInnerSize {
  int width;
  int height;
};
// The page's close handlers let a close request through.
struct CloseWindow {};
using PageMessage = std::variant<CommandCall, SetInnerSize, CloseWindow>;

Result<PageMessage> parse_page_message(std::string_view text);

// A script that hands the event to the bridge of the page, if that page is one of ours.
std::string event_script(std::string_view event, std::string_view payload_json);

// A script that hands a close request to the page's bridge; it evaluates to true when the
// bridge took it over, false when the shell should close the window itself.
std::string close_request_script();

}  // namespace tavrin
