#pragma once
// The console control handler as registered, visible to the tests, which call
// it as Windows would: on a thread of its own.
#include <windows.h>

namespace velkar::win {

// Windows ends the process about 5 s after a close, log-off or shutdown event
// whatever the handler does; the wait ends a little before that.
inline constexpr DWORD kConsoleEndWaitMs = 4500;

BOOL WINAPI console_control_handler(DWORD event);

// A program that uses user32 (as this one does) gets no log-off or shutdown
// event through the console handler: Windows tells it through WM_QUERYENDSESSION
// and WM_ENDSESSION sent to its top-level windows instead. This hidden window,
// with a thread of its own, passes WM_ENDSESSION on to the handler's log-off or
// shutdown branch. Made by install_console_stop_handler, once per process.
inline constexpr wchar_t kSessionEndWindowClass[] = L"VelkarSessionEndWindow";

LRESULT CALLBACK session_end_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

}  // namespace velkar::win
