#pragma once

#include "core/error.hpp"
#include "core/shell.hpp"

namespace tavrin {

// The installer window of the start-up configuration: "index.html", titled with the product
// name, 586 x 380, centred, fixed in size, shown and focused; only its pages call commands.
WindowOptions main_window_options();

// The set-up step: the hidden tracer window on "trace.html". It needs the main window.
Result<void> open_tracer_window(Shell& shell);

}  // namespace tavrin
