#pragma once
// The console's stop request: Ctrl+C, Ctrl+Break, closing the console and the
// other control events on Windows; SIGINT, SIGTERM and SIGHUP on Linux.
#include <atomic>

namespace velkar::os {

// Clears the flag, then registers the handler (it is never unregistered), and
// returns the flag it sets: a stop asked for at any moment from the call on is
// kept. The flag is the one process-wide value a handler can reach.
std::atomic<bool>& install_console_stop_handler();

}  // namespace velkar::os
