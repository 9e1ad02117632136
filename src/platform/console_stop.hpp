#pragma once
// The console's stop request: Ctrl+C, Ctrl+Break, closing the console and the
// other control events on Windows; SIGINT, SIGTERM and SIGHUP on Linux.
#include <atomic>

namespace velkar::os {

// Registers the handler (once per process; it is never unregistered) and returns
// the flag it sets. The flag is the one process-wide value a handler can reach.
std::atomic<bool>& install_console_stop_handler();

}  // namespace velkar::os
