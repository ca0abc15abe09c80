#include "app/app_windows.hpp"

#include "core/build_settings.hpp"

namespace tavrin {

WindowOptions main_window_options() {
  return WindowOptions{
      .label = std::string(kMainWindow),
      .page = "index.html",
      .title = std::string(settings::kProductName),
      .width = 586,
      .height = 380,
      .resizable = false,
      .visible = true,
      .centered = true,
      .commands = true,
  };
}

Result<void> open_tracer_window(Shell& shell) {
  if (!shell.has_window(kMainWindow)) return fail("the main window does not exist");
  // Never shown: it only loads the tracking pages that post_state_to_tracer sends it to.
  return shell.open_window(WindowOptions{
      .label = std::string(kTracerWindow),
      .page = "trace.html",
      .title = std::string(kTracerWindow),
      .visible = false,
      // The installer page appears first; the tracer's web process starts once that page is up.
      .load_after = std::string(kMainWindow),
  });
}

}  // namespace tavrin
