/*
 * Answers questions about the running process: its command line, executable path, environment,
 * elevation, user and memory use. The folder lookups build on env_var, and the token queries open
 * the process token, read it and close it before returning. A failed query gives nullopt, false or
 * zero, except in app_data_dir, which returns an error text.
 */
#include <windows.h>
#include <psapi.h>
#include <sddl.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/os.hpp"
#include "platform/windows/wide_text.hpp"

namespace velkar::os {

bool is_windows() { return true; }

std::optional<std::string> native_command_line() { return win::to_utf8(GetCommandLineW()); }

std::optional<std::filesystem::path> executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::nullopt;
    // A result equal to the buffer size means the path was cut off. A 300-character path first
    // returns 260, the buffer doubles to 520, and the next call returns 300 and fits.
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::string> env_var(std::string_view name) {
  std::wstring wname = win::to_wide(name);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  // The size query counts the terminator, so a variable set to an empty value gives 1 here and
  // ends as an empty string; 0 means there is no value to read.
  if (n == 0) return std::nullopt;
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
  value.resize(n);
  return win::to_utf8_strict(value);
}

bool is_elevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = sizeof elevation;
  bool ok = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) != 0;
  CloseHandle(token);
  return ok && elevation.TokenIsElevated != 0;
}

std::optional<std::string> current_user_id() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::nullopt;
  DWORD size = 0;
  // This call is meant to fail: with no buffer it only reports the size needed.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<std::byte> buffer(size);
  std::optional<std::string> id;
  if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    // The SID pointer leads into buffer, so buffer must outlive the conversion to text.
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    wchar_t* text = nullptr;
    if (ConvertSidToStringSidW(user->User.Sid, &text)) {
      id = win::to_utf8(text);
      LocalFree(text);
    }
  }
  CloseHandle(token);
  return id;
}

float working_set_mib() {
  PROCESS_MEMORY_COUNTERS counters{};
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0.0f;
  return static_cast<float>(static_cast<double>(counters.WorkingSetSize) / 1048576.0);
}

}  // namespace velkar::os

namespace velkar::os {

// An empty value counts as unset: joining the log path to it would give a path
// relative to the current directory.
std::optional<std::filesystem::path> user_profile_dir() {
  auto dir = env_var("USERPROFILE");
  if (!dir || dir->empty()) return std::nullopt;
  return std::filesystem::path(win::to_wide(*dir));
}

std::expected<std::filesystem::path, std::string> app_data_dir() {
  auto dir = env_var("APPDATA");
  if (!dir) return std::unexpected(std::string("APPDATA not set"));
  return std::filesystem::path(win::to_wide(*dir));
}

}  // namespace velkar::os

namespace velkar::os {

void leave_after_window(int status) {
  // _Exit runs no destructors or atexit handlers and need not flush stdio, so buffered output is
  // written out first.
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace velkar::os
