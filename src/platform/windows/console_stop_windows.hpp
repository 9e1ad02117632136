#pragma once
// The console control handler as registered, visible to the tests, which call
// it as Windows would: on a thread of its own.
#include <windows.h>

namespace velkar::win {

// Windows ends the process about 5 s after a close, log-off or shutdown event
// whatever the handler does; the wait ends a little before that.
inline constexpr DWORD kConsoleEndWaitMs = 4500;

BOOL WINAPI console_control_handler(DWORD event);

}  // namespace velkar::win
