#include "shell/gtk_shell.hpp"

#include <fmt/core.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <deque>
#include <future>
#include <utility>

#include "core/log.hpp"
#include "shell/asset_scheme.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/glib_log.hpp"
#include "util/folders.hpp"

namespace tavrin {

struct GtkShell::Window {
  GtkShell* shell = nullptr;
  std::string label;
  bool commands = false;
  bool resizable = true;
  GObjectPtr<GtkWidget> widget;   // the toplevel
  WebKitWebView* view = nullptr;  // owned by the toplevel
  GObjectPtr<WebKitUserContentManager> content;
  // A page that waits for another window's page (WindowOptions::load_after), and the scripts
  // that wait for it.
  std::string deferred_page_url;
  std::string load_after;
  bool page_loaded = false;
  bool page_called = false;  // its page has made a call through the bridge
  // A page that takes commands is up once its script has spoken, often well after its load.
  bool page_up() const { return page_loaded && (!commands || page_called); }
  std::deque<std::string> waiting_scripts;
  guint next_script_timer = 0;  // runs the next waiting script when no load ends before
  // What the page still does with the scripts sent to it (wait_for_loads): scripts being run, a
  // load under way, and whether a load began since the last script ended.
  int scripts_running = 0;
  bool loading = false;
  bool loaded_since_script = true;
  gint64 script_ended_at = 0;  // g_get_monotonic_time

  Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  ~Window() {
    if (next_script_timer != 0) g_source_remove(next_script_timer);
  }
};

// A handler of on_signal and the loop's source that calls it.
struct GtkShell::SignalWatch {
  std::function<void()> handler;
  guint source = 0;

  SignalWatch() = default;
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;
  ~SignalWatch() {
    if (source != 0) g_source_remove(source);
  }
};

namespace {

spdlog::logger& log() { return logger(LogTarget::Main); }

// The longest a waiting script waits for the load its predecessor started.
constexpr guint kWaitingScriptSpacingMs = 1000;
// How long after a script ended a load it started may still begin (a navigation is scheduled by
// the page, then asked about, then started).
constexpr gint64 kLoadStartGraceUs = 500 * G_TIME_SPAN_MILLISECOND;
// How often wait_for_loads looks again.
constexpr auto kLoadPollInterval = std::chrono::milliseconds(50);

std::string view_uri(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri != nullptr ? uri : "";
}

// A page's call that waits for its reply. WebKit objects are touched on the main thread only,
// so a holder that ends elsewhere hands its references back to the main loop.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context, std::thread::id main_thread)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))),
        main_thread_(main_thread) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  ~PendingReply() {
    if (std::this_thread::get_id() == main_thread_) {
      release(this->references());
      return;
    }
    auto refs = std::make_unique<References>(references());
    g_idle_add(
        [](gpointer data) -> gboolean {
          std::unique_ptr<References> refs(static_cast<References*>(data));
          release(*refs);
          return G_SOURCE_REMOVE;
        },
        refs.release());
  }

  // Main thread only.
  void answer(const CommandReply& result) const {
    if (!result) {
      webkit_script_message_reply_return_error_message(reply_, result.error().message.c_str());
      return;
    }
    const auto json = result->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    auto value = adopt_ref(jsc_value_new_from_json(context_, json.c_str()));
    webkit_script_message_reply_return_value(reply_, value.get());
  }

 private:
  struct References {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
  };
  References references() const { return {reply_, context_}; }
  static void release(const References& refs) {
    webkit_script_message_reply_unref(refs.reply);
    g_object_unref(refs.context);
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::thread::id main_thread_;
};

// A close request waiting for the page's answer; the shell may be gone by then.
struct CloseRequest {
  std::weak_ptr<GtkShell*> shell;
  std::string label;
};

// A script sent by eval_script that the page is running; the shell may be gone when it ends.
struct RunningScript {
  std::weak_ptr<GtkShell*> shell;
  std::string label;
};

}  // namespace

Result<std::unique_ptr<DesktopShell>> DesktopShell::create(const CommandRouter& router) {
  auto created = GtkShell::create(router);
  if (!created) return std::unexpected(created.error());
  return std::move(*created);
}

Result<std::unique_ptr<GtkShell>> GtkShell::create(const CommandRouter& router,
                                                   std::span<const EmbeddedAsset> assets) {
  // Before GTK starts, so that its first warning already goes to the log.
  route_glib_log();
  // GTK reads no program arguments: the installer's own are for the installer.
  if (!gtk_init_check(nullptr, nullptr)) return fail("can't open a display for the windows");
  return std::make_unique<GtkShell>(Key(), router, assets);
}

GtkShell::GtkShell(Key, const CommandRouter& router, std::span<const EmbeddedAsset> assets)
    : router_(router),
      main_thread_(std::this_thread::get_id()),
      // Nothing of the pages is kept on disk: the installer runs once.
      context_(adopt_ref(webkit_web_context_new_ephemeral())),
      alive_(std::make_shared<GtkShell*>(this)),
      queue_(std::make_shared<MainThreadQueue>()) {
  register_asset_scheme(context_.get(), assets);
}

GtkShell::~GtkShell() {
  queue_->close();
  alive_.reset();
  for (auto& window : windows_) {
    g_signal_handlers_disconnect_by_data(window->widget.get(), window.get());
    g_signal_handlers_disconnect_by_data(window->view, window.get());
    g_signal_handlers_disconnect_by_data(window->content.get(), window.get());
    gtk_widget_destroy(window->widget.get());
  }
  windows_.clear();
  signal_watches_.clear();
}

GtkShell::Window* GtkShell::find(std::string_view label) const {
  const auto found = std::ranges::find(windows_, label, &Window::label);
  return found == windows_.end() ? nullptr : found->get();
}

bool GtkShell::has_window(std::string_view label) const { return find(label) != nullptr; }

Result<void> GtkShell::open_window(const WindowOptions& options) {
  if (find(options.label) != nullptr) {
    return fail(fmt::format("a window labelled {} exists already", options.label));
  }
  auto window = std::make_unique<Window>();
  window->shell = this;
  window->label = options.label;
  window->commands = options.commands;
  window->resizable = options.resizable;
  window->content = adopt_ref(webkit_user_content_manager_new());

  // Only a window that takes commands has a message handler at all: pages in other windows
  // (remote tracking pages) have nothing to post to.
  if (options.commands) {
    const std::string handler(kMessageHandler);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(
            window->content.get(), handler.c_str(), nullptr)) {
      return fail(fmt::format("can't register the page bridge of window {}", options.label));
    }
    const std::string signal = "script-message-with-reply-received::" + handler;
    g_signal_connect(window->content.get(), signal.c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data) -> gboolean {
                       auto* window = static_cast<Window*>(data);
                       window->shell->on_page_message(*window, value, reply);
                       return TRUE;
                     }),
                     window.get());
  }

  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                   "user-content-manager", window->content.get(), nullptr));
  window->view = view;
  // Files dropped onto the window would replace the page.
  gtk_drag_dest_unset(GTK_WIDGET(view));
  g_signal_connect(
      view, "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
        log().error("the page of window {} ended (reason {})", static_cast<Window*>(data)->label,
                    static_cast<int>(reason));
      }),
      window.get());

  GtkWidget* top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  window->widget = add_ref(top);
  gtk_window_set_title(GTK_WINDOW(top), options.title.c_str());
  gtk_window_set_resizable(GTK_WINDOW(top), options.resizable);
  gtk_window_set_default_size(GTK_WINDOW(top), options.width, options.height);
  // A window that can't be resized takes the size its page asks for.
  if (!options.resizable)
    gtk_widget_set_size_request(GTK_WIDGET(view), options.width, options.height);
  if (options.centered) gtk_window_set_position(GTK_WINDOW(top), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(top), GTK_WIDGET(view));

  g_signal_connect(top, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) {
                     auto* window = static_cast<Window*>(data);
                     window->shell->request_close(*window);
                     return gboolean{TRUE};  // the page decides
                   }),
                   window.get());
  g_signal_connect(top, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
                     static_cast<Window*>(data)->shell->forget_window(widget);
                   }),
                   window.get());

  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     auto* window = static_cast<Window*>(data);
                     if (event == WEBKIT_LOAD_STARTED) {
                       window->loading = true;
                       window->loaded_since_script = true;
                     }
                     if (event == WEBKIT_LOAD_FINISHED) {
                       window->loading = false;
                       window->shell->on_page_loaded(*window);
                     }
                   }),
                   window.get());

  const Window* first = options.load_after.empty() ? nullptr : find(options.load_after);
  if (first != nullptr && !first->page_up()) {
    window->deferred_page_url = page_url(options.page);
    window->load_after = options.load_after;
  } else {
    webkit_web_view_load_uri(view, page_url(options.page).c_str());
  }
  gtk_widget_show(GTK_WIDGET(view));
  if (options.visible) {
    gtk_widget_show(top);
    gtk_window_present(GTK_WINDOW(top));
  }
  windows_.push_back(std::move(window));
  return {};
}

void GtkShell::on_page_loaded(Window& window) {
  if (!window.page_loaded) {
    window.page_loaded = true;
    if (window.page_up()) load_pages_waiting_for(window.label);
  }
  run_next_waiting_script(window);
}

// Waiting scripts run one at a time: a navigation one of them starts gets to send its request
// before the next could replace it. The next runs when a load ends, or after a while when none
// does (a script that navigates nowhere, an answer without content).
void GtkShell::run_next_waiting_script(Window& window) {
  if (window.next_script_timer != 0) {
    g_source_remove(window.next_script_timer);
    window.next_script_timer = 0;
  }
  if (window.waiting_scripts.empty()) return;
  const std::string script = std::move(window.waiting_scripts.front());
  window.waiting_scripts.pop_front();
  run_script(window, script);
  window.next_script_timer = g_timeout_add(
      kWaitingScriptSpacingMs,
      [](gpointer data) -> gboolean {
        auto* window = static_cast<Window*>(data);
        window->next_script_timer = 0;
        window->shell->run_next_waiting_script(*window);
        return G_SOURCE_REMOVE;
      },
      &window);
}

void GtkShell::load_pages_waiting_for(std::string_view label) {
  for (const auto& other : windows_) {
    if (other->load_after != label || other->deferred_page_url.empty()) continue;
    webkit_web_view_load_uri(other->view, std::exchange(other->deferred_page_url, {}).c_str());
  }
}

void GtkShell::forget_window(GtkWidget* widget) {
  const auto found = std::ranges::find_if(
      windows_, [widget](const auto& window) { return window->widget.get() == widget; });
  if (found == windows_.end()) return;
  Window& window = **found;
  // Pages that waited for this one would wait for ever.
  load_pages_waiting_for(window.label);
  g_signal_handlers_disconnect_by_data(window.view, &window);
  g_signal_handlers_disconnect_by_data(window.content.get(), &window);
  windows_.erase(found);
}

void GtkShell::destroy_window(std::string_view label) {
  if (Window* window = find(label)) gtk_widget_destroy(window->widget.get());
}

void GtkShell::request_close(Window& window) {
  if (!is_asset_page(view_uri(window.view))) {
    close_by_user(window.label);
    return;
  }
  auto request = std::make_unique<CloseRequest>(CloseRequest{alive_, window.label});
  const auto script = close_request_script();
  webkit_web_view_evaluate_javascript(
      window.view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<CloseRequest> request(static_cast<CloseRequest*>(data));
        GError* raw_error = nullptr;
        auto value = adopt_ref(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, &raw_error));
        GErrorPtr error(raw_error);
        const bool taken =
            value && jsc_value_is_boolean(value.get()) && jsc_value_to_boolean(value.get());
        const auto shell = request->shell.lock();
        // A page without the bridge can't answer; the window closes as it would anywhere.
        if (shell && !taken) (*shell)->close_by_user(request->label);
      },
      request.release());
}

void GtkShell::close_by_user(std::string_view label) {
  destroy_window(label);
  // The user closed the last window they could see: nothing would be left to end the program.
  const bool any_visible = std::ranges::any_of(
      windows_, [](const auto& window) { return gtk_widget_get_visible(window->widget.get()); });
  if (!any_visible) exit(0);
}

void GtkShell::on_page_message(Window& window, JSCValue* value, WebKitScriptMessageReply* reply) {
  const std::string uri = view_uri(window.view);
  if (!is_asset_page(uri)) {
    log().warn("refused a call from the page {}", uri);
    webkit_script_message_reply_return_error_message(reply,
                                                     "commands are not available to this page");
    return;
  }
  if (!window.page_called) {
    window.page_called = true;
    if (window.page_up()) load_pages_waiting_for(window.label);
  }
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value), main_thread_);
  if (!jsc_value_is_string(value)) {
    pending->answer(fail("malformed message from the page"));
    return;
  }
  GCharPtr text(jsc_value_to_string(value));
  auto message = parse_page_message(text.get());
  if (!message) {
    pending->answer(std::unexpected(message.error()));
    return;
  }
  if (auto* call = std::get_if<CommandCall>(&*message)) {
    // A task's reply comes from its own thread and goes back through the main loop.
    router_.dispatch(
        call->name, std::move(call->args),
        [pending, queue = queue_, main_thread = main_thread_](CommandReply result) {
          if (std::this_thread::get_id() == main_thread) {
            pending->answer(result);
            return;
          }
          queue->post([pending, result = std::move(result)] { pending->answer(result); });
        });
  } else if (auto* size = std::get_if<SetInnerSize>(&*message)) {
    apply(window, *size);
    pending->answer(nlohmann::json(nullptr));
  } else {
    pending->answer(nlohmann::json(nullptr));
    close_by_user(std::string(window.label));
  }
}

void GtkShell::apply(Window& window, const SetInnerSize& size) {
  if (!window.resizable) {
    gtk_widget_set_size_request(GTK_WIDGET(window.view), size.width, size.height);
  }
  gtk_window_resize(GTK_WINDOW(window.widget.get()), size.width, size.height);
}

int GtkShell::run() {
  exit_code_.reset();
  running_ = true;
  gtk_main();
  running_ = false;
  return exit_code_.value_or(0);
}

void GtkShell::emit(std::string_view event, std::string payload_json) {
  queue_->post([this, script = event_script(event, payload_json)] {
    // Only the installer's own pages get events; a remote page in a window gets nothing.
    for (const auto& window : windows_) {
      if (!is_asset_page(view_uri(window->view))) continue;
      webkit_web_view_evaluate_javascript(window->view, script.c_str(), -1, nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    }
  });
}

void GtkShell::eval_script(std::string_view window, std::string script) {
  queue_->post([this, label = std::string(window), script = std::move(script)] {
    Window* target = find(label);
    if (target == nullptr) return;
    // Behind the scripts that wait, in order.
    if (!target->load_after.empty() && (!target->page_loaded || target->next_script_timer != 0)) {
      target->waiting_scripts.push_back(script);
      return;
    }
    run_script(*target, script);
  });
}

void GtkShell::run_script(Window& window, const std::string& script) {
  ++window.scripts_running;
  window.loaded_since_script = false;
  auto running = std::make_unique<RunningScript>(RunningScript{alive_, window.label});
  webkit_web_view_evaluate_javascript(
      window.view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<RunningScript> running(static_cast<RunningScript*>(data));
        GError* raw_error = nullptr;
        const auto value = adopt_ref(webkit_web_view_evaluate_javascript_finish(
            WEBKIT_WEB_VIEW(source), result, &raw_error));
        const GErrorPtr error(raw_error);
        const auto shell = running->shell.lock();
        Window* window = shell ? (*shell)->find(running->label) : nullptr;
        if (window == nullptr || window->scripts_running == 0) return;
        --window->scripts_running;
        window->script_ended_at = g_get_monotonic_time();
      },
      running.release());
}

bool GtkShell::loads_ended(const Window& window) {
  if (!window.waiting_scripts.empty() || window.next_script_timer != 0 ||
      window.scripts_running > 0 || window.loading) {
    return false;
  }
  return window.loaded_since_script ||
         g_get_monotonic_time() - window.script_ended_at >= kLoadStartGraceUs;
}

bool GtkShell::wait_for_loads(std::string_view window, std::chrono::milliseconds bound) {
  const auto ended = [this, label = std::string(window)] {
    const Window* found = find(label);
    return found == nullptr || loads_ended(*found);
  };
  if (on_main_thread()) return ended();
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    auto answer = ask_loop(ended);
    try {
      if (answer.wait_until(deadline) == std::future_status::ready && answer.get()) return true;
    } catch (const std::future_error&) {
      return true;  // the loop ended: no page loads any more
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(kLoadPollInterval, deadline - now));
  }
}

std::future<bool> GtkShell::ask_loop(std::function<bool()> question) {
  auto asked = std::make_shared<std::promise<bool>>();
  auto answer = asked->get_future();
  queue_->post([asked, question = std::move(question)] { asked->set_value(question()); });
  return answer;
}

bool GtkShell::close_window(std::string_view window) {
  auto close = [this, label = std::string(window)] {
    if (find(label) == nullptr) return false;
    destroy_window(label);
    return true;
  };
  if (on_main_thread()) return close();
  auto closed = ask_loop(close);
  try {
    return closed.get();
  } catch (const std::future_error&) {
    return false;  // the loop ended before it got to this
  }
}

void GtkShell::present_window(std::string_view label) {
  if (Window* window = find(label)) gtk_window_present(GTK_WINDOW(window->widget.get()));
}

void GtkShell::on_signal(int signal_number, std::function<void()> handler) {
  auto watch = std::make_unique<SignalWatch>();
  watch->handler = std::move(handler);
  watch->source = g_unix_signal_add(
      signal_number,
      [](gpointer data) -> gboolean {
        static_cast<SignalWatch*>(data)->handler();
        return G_SOURCE_CONTINUE;
      },
      watch.get());
  signal_watches_.push_back(std::move(watch));
}

void GtkShell::exit(int code) {
  queue_->post([this, code] {
    if (!exit_code_) exit_code_ = code;
    if (running_) gtk_main_quit();
  });
}

}  // namespace tavrin
