#pragma once
// The console's stop request: Ctrl+C, Ctrl+Break, closing the console and the
// other control events on Windows; SIGINT, SIGTERM and SIGHUP on Linux.
#include <atomic>
#include <chrono>

namespace velkar::os {

// Clears the flag, then registers the handler (it is never unregistered), and
// returns the flag it sets: a stop asked for at any moment from the call on is
// kept. The flag is the one process-wide value a handler can reach.
std::atomic<bool>& install_console_stop_handler();

// Sleeps until a stop is asked for, wake_console_wait() is called, or the
// timeout passes, whichever comes first; the caller looks at the flag after.
// Before install_console_stop_handler it just sleeps.
void wait_for_console_stop(std::chrono::milliseconds timeout);

// Ends a wait_for_console_stop early (the tunnel's end, say); any thread.
void wake_console_wait();

// Called once the tunnel has stopped (routes restored, billed session ended).
// Windows ends the process as soon as the handler returns from a closed
// console, a log-off or a shutdown, so for those the handler waits for this
// call (a few seconds at most, the time Windows allows). Linux: nothing waits.
void console_stop_finished();

}  // namespace velkar::os
