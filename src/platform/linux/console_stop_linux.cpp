#include "platform/console_stop.hpp"

#include <signal.h>

namespace velkar::os {
namespace {

std::atomic<bool> g_console_stop{false};  // written by the signal handler
static_assert(std::atomic<bool>::is_always_lock_free);

void on_stop_signal(int) { g_console_stop.store(true); }

}  // namespace

std::atomic<bool>& install_console_stop_handler() {
  g_console_stop.store(false);
  struct sigaction action{};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal_number, &action, nullptr);
  return g_console_stop;
}

// A signal handler returns at once and the process goes on to its own end.
void console_stop_finished() {}

}  // namespace velkar::os
