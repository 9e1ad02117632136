#pragma once
// The system's own description of a Win32 error code, as the messages quote it.
#include <windows.h>

#include <string>

namespace velkar::win {

// FormatMessage's text without its line end; "Win32 error {code}" when the
// system has none.
std::string system_error_text(DWORD code);

}  // namespace velkar::win
