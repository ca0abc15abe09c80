#pragma once

#include <chrono>
#include <functional>

#include "core/shell.hpp"
#include "shell/command_router.hpp"

namespace tavrin {

// How long `quit_app` lets the application live on after closing the main window.
inline constexpr std::chrono::nanoseconds kQuitDelay =
    std::chrono::seconds(1) + std::chrono::nanoseconds(500000000);

// How much longer `quit_app` waits, after its delay, for the tracer window's last page when that
// is still loading (a busy machine): the phase it tells must not be lost to the exit.
inline constexpr std::chrono::milliseconds kTracerLoadBound = std::chrono::seconds(5);

// Waits out `quit_app`'s delay on the task's thread; tests pass one that they release.
using QuitWait = std::function<void(std::chrono::nanoseconds)>;

// The page commands `log`, `init`, `post_state_to_tracer`, `write_extra_app_info` (each run at
// once) and `quit_app` (a task). Without a wait, `quit_app` sleeps.
void register_app_commands(CommandRouter& router, Shell& shell, QuitWait quit_wait = {});

}  // namespace tavrin
