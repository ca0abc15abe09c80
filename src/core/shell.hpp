#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tavrin {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kTracerWindow = "TRACER_WINDOW";

// What a window is made from, whatever the platform's webview.
struct WindowOptions {
  std::string label{};
  std::string page{};  // an asset path ("index.html") or, for tests, a URL
  std::string title{};
  int width = 800;  // inner size in logical pixels
  int height = 600;
  bool resizable = true;
  bool visible = true;
  bool centered = false;
  // Whether the window's pages can call commands (only ever its asset pages).
  bool commands = false;
  // A window label: this window's page starts loading once that window's page is up (loaded
  // and, in a window that takes commands, its first call made), so that a second web process
  // does not compete with the first page's start. Scripts sent to this window before its page
  // has loaded run once it has, one at a time, each after the load the one before started.
  std::string load_after{};
};

// The application handle every module receives. One implementation per platform webview; the
// window calls and the event loop belong to the thread that runs the loop, the others may be
// called from any thread.
class Shell {
 public:
  virtual ~Shell() = default;

  // Main thread only.
  virtual Result<void> open_window(const WindowOptions& options) = 0;
  virtual bool has_window(std::string_view label) const = 0;
  // Runs the event loop until exit() and returns its code.
  virtual int run() = 0;

  // Delivers the event with its JSON payload to every window, in the order of the calls.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
  // Runs the script in the page of the window with that label.
  virtual void eval_script(std::string_view window, std::string script) = 0;
  // Waits, on a thread other than the loop's, until the window has run the scripts sent to it and
  // the page loads they started have ended, or until `bound` has passed: true when they have (or
  // there is no such window), false when the bound passed first.
  virtual bool wait_for_loads(std::string_view window, std::chrono::milliseconds bound) = 0;
  // Closes the window; false when no window has that label.
  virtual bool close_window(std::string_view window) = 0;
  virtual void exit(int code) = 0;
};

}  // namespace tavrin
