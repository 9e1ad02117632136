#pragma once
// The desktop window as a mode of the program: start-up, the worker threads that
// live as long as the window, the shell's run and the teardown.
#include "app/launch_context.hpp"
#include "app/window_test_options.hpp"

namespace velkar {

// The exit status of the window mode; "GUI error: …" on standard error when the
// window cannot open. other_account: an elevated relaunch started this copy as
// another account than the one that asked; the window says so and nothing else.
int run_window(const LaunchContext& ctx, const WindowTestOptions& options, bool other_account = false);

}  // namespace velkar
