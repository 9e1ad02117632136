#include "platform/console_stop.hpp"

#include <windows.h>

namespace velkar::os {
namespace {

std::atomic<bool> g_console_stop{false};  // written on the system's control thread

BOOL WINAPI on_console_control(DWORD) {
  g_console_stop.store(true);
  return TRUE;
}

}  // namespace

std::atomic<bool>& install_console_stop_handler() {
  g_console_stop.store(false);
  SetConsoleCtrlHandler(on_console_control, TRUE);
  return g_console_stop;
}

}  // namespace velkar::os
