#include <atomic>
#include <thread>

#include "app/console.hpp"
#include "app/modes.hpp"
#include "game/log_follower.hpp"
#include "util/paths.hpp"

namespace velkar {

// Runs until the process is interrupted: nothing here ever sets the stop flag.
int run_watch_log_mode(const LaunchContext& ctx, const Words&) {
  auto path = player_log_path(ctx.profile);
  if (!path) {
    os::console_write(os::Stream::Err, "USERPROFILE not set\n");
    return 0;
  }
  print_line("Watching Player.log (read-only): " + path_to_utf8(*path));
  std::atomic<bool> stop{false};
  std::thread follower([&] {
    follow_log(*path, LogTailMode::FromStart, stop, [](const LogEvent& event) {
      os::console_write(os::Stream::Out, "[LOG] " + format_log_event(event) + "\n");
    });
  });
  follower.join();
  return 0;
}

}  // namespace velkar
