#include <windows.h>

#include "platform/os.hpp"
#include "platform/windows/wide_text.hpp"

namespace velkar::os {

// A console shows non-ASCII text correctly only through WriteConsoleW unless its
// code page is UTF-8; a redirected stream gets the UTF-8 bytes unchanged.
void console_write(Stream stream, std::string_view utf8) {
  HANDLE handle = GetStdHandle(stream == Stream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  if (GetConsoleMode(handle, &mode) && GetConsoleOutputCP() != CP_UTF8) {
    std::wstring wide = win::to_wide(utf8);
    DWORD written = 0;
    WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  while (!utf8.empty()) {
    DWORD written = 0;
    if (!WriteFile(handle, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr) || written == 0) return;
    utf8.remove_prefix(written);
  }
}

}  // namespace velkar::os

namespace velkar::os {

// A write to a closed pipe fails with ERROR_NO_DATA on Windows; nothing ends the process.
void survive_closed_output() {}

}  // namespace velkar::os
