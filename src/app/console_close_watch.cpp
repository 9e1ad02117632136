#include "app/console_close_watch.hpp"

namespace velkar {
namespace {

// Only a bound on a missed wake: stops and the window's end both wake the wait.
constexpr auto kLongestWait = std::chrono::seconds(30);

}  // namespace

void watch_console_close(const ConsoleCloseWatch& watch) {
  for (;;) {
    if (watch.window_shutdown.load()) return;
    if (watch.console_stop.load()) {
      watch.close_window();
      return;
    }
    watch.wait(kLongestWait);
  }
}

}  // namespace velkar
