#include "platform/windows/console_stop_windows.hpp"

#include <system_error>
#include <thread>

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

// The window lives as long as the process; its thread is never joined.
void start_session_end_window() {
  static const bool started = [] {
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    try {
      std::thread([ready] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = win::session_end_window_proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = win::kSessionEndWindowClass;
        RegisterClassW(&wc);
        // Top-level (a message-only window gets no broadcast), never shown.
        HWND window = CreateWindowExW(0, win::kSessionEndWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                      wc.hInstance, nullptr);
        if (ready) SetEvent(ready);
        if (!window) return;
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
      }).detach();
    } catch (const std::system_error&) {
      if (ready) SetEvent(ready);  // without it only the console's own events arrive
    }
    // A session end that comes right after the start finds the window there.
    if (ready) {
      WaitForSingleObject(ready, INFINITE);
      CloseHandle(ready);
    }
    return true;
  }();
  (void)started;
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
  start_session_end_window();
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

LRESULT CALLBACK session_end_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_QUERYENDSESSION:
      return TRUE;  // never holds up a sign-out or shutdown
    case WM_ENDSESSION:
      // Answering ends the process: the handler holds it until the tunnel has
      // stopped, as for a closed console.
      if (wparam) console_control_handler((lparam & ENDSESSION_LOGOFF) ? CTRL_LOGOFF_EVENT : CTRL_SHUTDOWN_EVENT);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace velkar::win
