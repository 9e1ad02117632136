#pragma once
// The window mode's answer to a console stop (Ctrl+C, a closed console, a
// sign-out or shutdown through the console handler): close the window, so that
// its teardown restores the routes and ends the billed session, as --connect's
// stop does.
#include <atomic>
#include <chrono>
#include <functional>

namespace velkar {

struct ConsoleCloseWatch {
  const std::atomic<bool>& console_stop;
  const std::atomic<bool>& window_shutdown;
  // Sleeps up to the given time; a console stop or a wake cuts it short.
  std::function<void(std::chrono::milliseconds)> wait;
  std::function<void()> close_window;  // any thread
};

// Runs until the window shuts down (the owner sets the flag, then wakes the
// wait) or a console stop arrives, which asks the window to close once.
void watch_console_close(const ConsoleCloseWatch& watch);

}  // namespace velkar
