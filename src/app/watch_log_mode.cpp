#include "app/console.hpp"
#include "app/modes.hpp"

namespace velkar {

int run_watch_log_mode(const LaunchContext&, const Words&) {
  return fail_with("--watch-log is not available in this build yet");
}

}  // namespace velkar
