// The Linux console program's window modes: the window is a program of its own
// (platform/window_program.hpp). The window program itself, and the Windows
// program, run the window in-process (window_mode.cpp) instead of this file.
#include <fmt/format.h>

#include "app/console.hpp"
#include "app/modes.hpp"
#include "platform/window_program.hpp"

namespace velkar {

int run_window_mode(const LaunchContext&, const Words& words) {
  return fail_with(fmt::format("GUI error: cannot start {}: {}", os::kWindowProgramName,
                               os::exec_window_program(words)));
}

int run_gui_smoke_mode(const LaunchContext& ctx, const Words& words) { return run_window_mode(ctx, words); }

}  // namespace velkar
