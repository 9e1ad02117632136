/*
 * Picks the mode from the first word alone and hands the full word list on, so a mode option given
 * later on the line does not change the choice.
 */
#include "app/console.hpp"
#include "app/modes.hpp"
#include "app/usage.hpp"

namespace velkar {

int dispatch_mode(const LaunchContext& ctx, const Words& words) {
  const std::string first = words.empty() ? std::string() : words.front();
  if (first == "-h" || first == "--help") {
    os::console_write(os::Stream::Out, usage_text(os::is_windows()));
    return 0;
  }
  if (first == "--check") return run_check_mode(ctx, words);
  if (first == "--api-check") return run_api_check_mode(ctx, words);
  if (first == "--simulate-session") return run_simulate_session_mode(ctx, words);
  if (first == "--watch-log") return run_watch_log_mode(ctx, words);
  if (first == "--connect") return run_connect_mode(ctx, words);
  if (first == "--gui-smoke") return run_gui_smoke_mode(ctx, words);
  // Any other first word, or none at all, opens the window; a mistyped option therefore lands here
  // too.
  return run_window_mode(ctx, words);
}

}  // namespace velkar
