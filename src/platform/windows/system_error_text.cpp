/*
 * Fetches the system's message for a Win32 error code as UTF-8 and trims its ending, full stop
 * included, so that callers can quote it inside their own messages.
 */
#include "platform/windows/system_error_text.hpp"

#include <string_view>

#include "platform/windows/wide_text.hpp"

namespace velkar::win {

std::string system_error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = length > 0 && buffer ? to_utf8(std::wstring_view(buffer, length)) : std::string();
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  // Code 5 without a message becomes "Win32 error 5".
  if (text.empty()) text = "Win32 error " + std::to_string(code);
  return text;
}

}  // namespace velkar::win
