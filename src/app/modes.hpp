#pragma once
// One entry per console mode and the window; each gives the process exit status.
#include <string>
#include <vector>

#include "app/launch_context.hpp"

namespace velkar {

using Words = std::vector<std::string>;

int run_check_mode(const LaunchContext& ctx, const Words& words);
int run_api_check_mode(const LaunchContext& ctx, const Words& words);
int run_simulate_session_mode(const LaunchContext& ctx, const Words& words);
int run_watch_log_mode(const LaunchContext& ctx, const Words& words);
int run_connect_mode(const LaunchContext& ctx, const Words& words);
int run_gui_smoke_mode(const LaunchContext& ctx, const Words& words);
int run_window_mode(const LaunchContext& ctx, const Words& words);

// Chooses the mode from the first word and runs it.
int dispatch_mode(const LaunchContext& ctx, const Words& words);

}  // namespace velkar
