#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The names the page and this program share: the commands the page calls with their argument
// keys, the events sent to the page with their payload fields, and the phase names. The page
// spells them once more in pages/src/contract.ts; tests/fixtures/page-contract.json holds both
// sides to the same list.
namespace tavrin::page {

// `log`: one line from the page into the installer's log.
namespace log {
inline constexpr std::string_view kName = "log";
inline constexpr std::string_view kMessage = "message";
inline constexpr std::array kArgs{kMessage};
}  // namespace log

// `init`: the page has started; the reply is a JSON text {"env":{"traceURL":"…"}}.
namespace init {
inline constexpr std::string_view kName = "init";
inline constexpr std::array<std::string_view, 0> kArgs{};
inline constexpr std::string_view kReplyEnv = "env";
inline constexpr std::string_view kReplyTraceUrl = "traceURL";
}  // namespace init

// `post_state_to_tracer`: sends the tracer window to a tracking address.
namespace post_state_to_tracer {
inline constexpr std::string_view kName = "post_state_to_tracer";
inline constexpr std::string_view kUrl = "url";
inline constexpr std::array kArgs{kUrl};
}  // namespace post_state_to_tracer

// `write_extra_app_info`: the product's extra record (a JSON text) beside the installation.
namespace write_extra_app_info {
inline constexpr std::string_view kName = "write_extra_app_info";
inline constexpr std::string_view kAppName = "name";
inline constexpr std::string_view kInfo = "info";
inline constexpr std::array kArgs{kAppName, kInfo};
}  // namespace write_extra_app_info

// `quit_app`: closes the window and ends the program a moment later.
namespace quit_app {
inline constexpr std::string_view kName = "quit_app";
inline constexpr std::array<std::string_view, 0> kArgs{};
}  // namespace quit_app

// `install`: one installation of the product the page's configuration names.
namespace install {
inline constexpr std::string_view kName = "install";
inline constexpr std::string_view kAppName = "name";
inline constexpr std::string_view kAppId = "appId";
inline constexpr std::string_view kFeedUrl = "feedUrl";
inline constexpr std::string_view kBusiness = "business";
inline constexpr std::string_view kProduct = "product";
inline constexpr std::string_view kBrand = "brand";
inline constexpr std::array kArgs{kAppName, kAppId, kFeedUrl, kBusiness, kProduct, kBrand};
}  // namespace install

// Event `install_state_changed`: a phase began or its progress moved.
namespace install_state_changed {
inline constexpr std::string_view kName = "install_state_changed";
inline constexpr std::string_view kState = "state";        // one of the phase names
inline constexpr std::string_view kRole = "role";          // the component being placed, or null
inline constexpr std::string_view kProgress = "progress";  // percent, or null
inline constexpr std::string_view kTotalBytes = "total_bytes";  // bytes to download, or null
// Whole seconds until the next try while every download waits on a busy server, or null.
inline constexpr std::string_view kRetryIn = "retry_in";
inline constexpr std::array kFields{kState, kRole, kProgress, kTotalBytes, kRetryIn};
}  // namespace install_state_changed

// Event `install_finished`: the run ended; sent exactly once per `install`.
namespace install_finished {
inline constexpr std::string_view kName = "install_finished";
inline constexpr std::string_view kError = "error";      // true when the run failed
inline constexpr std::string_view kMessage = "message";  // what the error view shows, or null
inline constexpr std::string_view kCause = "cause";      // why the run failed, or null
inline constexpr std::array kFields{kError, kMessage, kCause};
// The fields of `cause`.
namespace cause {
inline constexpr std::string_view kCode = "code";  // "offline", "disk-full", ...
// How many more bytes the disk needs to hold what comes, when that is the cause; else null.
inline constexpr std::string_view kMissingBytes = "missing_bytes";
inline constexpr std::array kFields{kCode, kMissingBytes};
}  // namespace cause
}  // namespace install_finished

// The phases `install_state_changed` names, in the order a run goes through them.
namespace phase {
inline constexpr std::string_view kParsing = "Parsing";
inline constexpr std::string_view kDownloading = "Downloading";
inline constexpr std::string_view kInstalling = "Installing";
inline constexpr std::array kAll{kParsing, kDownloading, kInstalling};
}  // namespace phase

// The keys as owned texts, the form a command registration keeps them in.
template <std::size_t N>
std::vector<std::string> key_list(const std::array<std::string_view, N>& keys) {
  return {keys.begin(), keys.end()};
}

}  // namespace tavrin::page
