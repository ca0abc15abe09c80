#include "app/app_commands.hpp"

#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "app/safe_name.hpp"
#include "core/atomic_file.hpp"
#include "core/log.hpp"
#include "core/page_contract.hpp"
#include "core/utf8.hpp"
#include "util/install_paths.hpp"

namespace tavrin {
namespace {

using nlohmann::json;

spdlog::logger& log() { return logger(LogTarget::Main); }

// TRACE_URL, or the empty text when it is unset or not UTF-8.
std::string trace_url_from_env() {
  const char* value = std::getenv("TRACE_URL");
  if (value == nullptr || !is_valid_utf8(value)) return "";
  return value;
}

CommandReply init() {
  const std::string trace_url = trace_url_from_env();
  log().info("start init installer app, {}", trace_url);
  // The reply is a text holding JSON; the page parses it a second time.
  return json(json{{page::init::kReplyEnv, {{page::init::kReplyTraceUrl, trace_url}}}}.dump());
}

CommandReply post_state_to_tracer(Shell& shell, const std::string& url) {
  log().info("postStateToTracker {}", url);
  // As a JSON string literal the URL stays one string whatever quotes it holds.
  shell.eval_script(kTracerWindow, "location.replace(" + json(url).dump() + ");");
  return json(nullptr);
}

CommandReply write_extra_app_info(const std::string& name, const std::string& info) {
  // The name becomes a folder name: "../x" must not write outside the data folders.
  if (auto checked = check_safe_name("name", name); !checked)
    return std::unexpected(checked.error());
  if (info.empty()) return json(nullptr);
  log().info("write_extra_app_info {}", info);
  // The installation run made the folder; without it (or a home) there is nothing to write.
  // The command names no application id, and the data folder needs none.
  const auto folder = InstallPaths::of_user(name, {}).app_data();
  if (!folder) return json(nullptr);
  // Replaced as a whole, so a reader never sees it half-written; a failure is deliberately silent.
  static_cast<void>(write_file_atomically(*folder / "app-extra-info.json", info));
  return json(nullptr);
}

CommandReply quit_app(Shell& shell, const QuitWait& wait) {
  log().info("quit app");
  // A second call while the first one waits finds no window and leaves the exit to the first.
  if (!shell.close_window(kMainWindow)) return json(nullptr);
  wait(kQuitDelay);
  if (!shell.wait_for_loads(kTracerWindow, kTracerLoadBound)) {
    log().info("the tracer window's last page did not load within {} ms", kTracerLoadBound.count());
  }
  shell.exit(0);
  return json(nullptr);
}

}  // namespace

void register_app_commands(CommandRouter& router, Shell& shell, QuitWait quit_wait) {
  if (!quit_wait)
    quit_wait = [](std::chrono::nanoseconds delay) { std::this_thread::sleep_for(delay); };
  router.add_sync(std::string(page::log::kName),
                  {page::key_list(page::log::kArgs), [](const CommandArgs& args) -> CommandReply {
                     log().info("{}", args.text(page::log::kMessage));
                     return json(nullptr);
                   }});
  router.add_sync(std::string(page::init::kName),
                  {page::key_list(page::init::kArgs), [](const CommandArgs&) { return init(); }});
  namespace tracer = page::post_state_to_tracer;
  router.add_sync(std::string(tracer::kName),
                  {page::key_list(tracer::kArgs), [&shell](const CommandArgs& args) {
                     return post_state_to_tracer(shell, args.text(tracer::kUrl));
                   }});
  namespace extra = page::write_extra_app_info;
  router.add_sync(std::string(extra::kName),
                  {page::key_list(extra::kArgs), [](const CommandArgs& args) {
                     return write_extra_app_info(args.text(extra::kAppName),
                                                 args.text(extra::kInfo));
                   }});
  router.add_task(std::string(page::quit_app::kName),
                  {page::key_list(page::quit_app::kArgs),
                   [&shell, quit_wait](const CommandArgs&) { return quit_app(shell, quit_wait); }});
}

}  // namespace tavrin
