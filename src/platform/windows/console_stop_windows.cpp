#include "platform/windows/console_stop_windows.hpp"

#include "platform/console_stop.hpp"

namespace velkar::os {
namespace {

std::atomic<bool> g_console_stop{false};  // written on the system's control thread

// Manual-reset: once the tunnel has stopped, every later event returns at once.
HANDLE finished_event() {
  static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

// Auto-reset: each stop or wake ends one wait.
HANDLE wait_event() {
  static const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  return event;
}

}  // namespace

void wait_for_console_stop(std::chrono::milliseconds timeout) {
  if (HANDLE event = wait_event()) {
    WaitForSingleObject(event, static_cast<DWORD>(timeout.count()));
  } else {
    Sleep(static_cast<DWORD>(timeout.count()));
  }
}

void wake_console_wait() {
  if (HANDLE event = wait_event()) SetEvent(event);
}

std::atomic<bool>& install_console_stop_handler() {
  g_console_stop.store(false);
  wait_event();  // before the handler could need it
  if (HANDLE finished = finished_event()) ResetEvent(finished);
  SetConsoleCtrlHandler(win::console_control_handler, TRUE);
  return g_console_stop;
}

void console_stop_finished() {
  if (HANDLE finished = finished_event()) SetEvent(finished);
}

}  // namespace velkar::os

namespace velkar::win {

// For these three, returning ends the process at once, before the tunnel's end
// sequence could restore the routes and end the billed session: the handler
// holds the process until that is done. Ctrl+C and Ctrl+Break return at once,
// the process goes on to its own end.
BOOL WINAPI console_control_handler(DWORD event) {
  os::g_console_stop.store(true);
  os::wake_console_wait();
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    if (HANDLE finished = os::finished_event()) WaitForSingleObject(finished, kConsoleEndWaitMs);
  }
  return TRUE;
}

}  // namespace velkar::win
