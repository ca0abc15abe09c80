#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/command_router.hpp"
#include "shell/desktop_shell.hpp"
#include "shell/embedded_asset.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/main_thread_queue.hpp"

namespace tavrin {

// The shell on GTK 3 and WebKitGTK. Windows, the event loop and the page bridge live on the
// thread that created it; the Shell calls may come from any thread.
class GtkShell final : public DesktopShell {
 public:
  // Initialises GTK; fails when there is no display.
  static Result<std::unique_ptr<GtkShell>> create(
      const CommandRouter& router, std::span<const EmbeddedAsset> assets = embedded_assets());
  struct Key {
    explicit Key() = default;
  };
  GtkShell(Key, const CommandRouter& router, std::span<const EmbeddedAsset> assets);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  Result<void> open_window(const WindowOptions& options) override;
  bool has_window(std::string_view label) const override;
  int run() override;

  void emit(std::string_view event, std::string payload_json) override;
  void eval_script(std::string_view window, std::string script) override;
  bool wait_for_loads(std::string_view window, std::chrono::milliseconds bound) override;
  bool close_window(std::string_view window) override;
  void exit(int code) override;

  void present_window(std::string_view label) override;
  void on_signal(int signal_number, std::function<void()> handler) override;

  struct Window;  // public for the GLib callbacks

 private:
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  // Asks the question on the loop's thread; the answer is a broken promise when the loop ended
  // before it got to it.
  std::future<bool> ask_loop(std::function<bool()> question);
  Window* find(std::string_view label) const;
  void destroy_window(std::string_view label);
  void request_close(Window& window);
  void close_by_user(std::string_view label);
  void on_page_message(Window& window, JSCValue* value, WebKitScriptMessageReply* reply);
  void apply(Window& window, const struct SetInnerSize& size);
  void forget_window(GtkWidget* widget);
  void on_page_loaded(Window& window);
  void run_next_waiting_script(Window& window);
  void run_script(Window& window, const std::string& script);
  static bool loads_ended(const Window& window);
  void load_pages_waiting_for(std::string_view label);

  const CommandRouter& router_;
  const std::thread::id main_thread_;
  GObjectPtr<WebKitWebContext> context_;
  std::vector<std::unique_ptr<Window>> windows_;
  struct SignalWatch;
  std::vector<std::unique_ptr<SignalWatch>> signal_watches_;
  std::optional<int> exit_code_;
  bool running_ = false;
  // Ends with the shell; callbacks that may fire later hold a weak reference.
  std::shared_ptr<GtkShell*> alive_;
  // Shared with the replies of tasks, which may arrive after the shell ended.
  std::shared_ptr<MainThreadQueue> queue_;
};

}  // namespace tavrin
