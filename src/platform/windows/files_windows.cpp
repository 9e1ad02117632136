/*
 * Wraps Win32 file calls: an existence test, a whole-file read, folder creation and a replacing
 * write. Failures come back as readable text inside std::expected, except that the existence test
 * answers only yes or no. No state is shared between calls, and a handle lives within one call.
 */
#include <windows.h>

#include <system_error>

#include "platform/os.hpp"
#include "platform/windows/system_error_text.hpp"
#include "platform/windows/wide_text.hpp"

namespace velkar::os {
namespace {
std::string last_error_text() { return win::system_error_text(GetLastError()); }
}  // namespace

bool path_exists(const std::filesystem::path& path) {
  // A failed query counts as absent, whatever the cause; a symbolic link is judged by itself, so a
  // dangling one exists.
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
  // Sharing write access lets the file be read while another process holds it open for writing.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::unexpected(win::system_error_text(GetLastError()));
  std::string text;
  DWORD error = NO_ERROR;
  char chunk[16384];
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file, chunk, sizeof chunk, &read, nullptr)) {
      // Saved before CloseHandle, which may replace the thread's last error.
      error = GetLastError();
      break;
    }
    if (read == 0) break;
    text.append(chunk, read);
  }
  CloseHandle(file);
  if (error != NO_ERROR) return std::unexpected(win::system_error_text(error));
  return text;
}

std::expected<void, std::string> create_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

// Never through a reparse point (a symbolic link or junction planted at the
// name): the link itself is opened, seen for what it is and refused.
std::expected<void, std::string> write_private_file(const std::filesystem::path& path, std::string_view text) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::unexpected(last_error_text());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    CloseHandle(file);
    return std::unexpected(std::string("a reparse point, not followed"));
  }
  // OPEN_ALWAYS keeps existing content, so a refused link stays untouched; only here, with the
  // file pointer still at 0, is the old text cut off.
  if (!SetEndOfFile(file)) {
    std::string err = last_error_text();
    CloseHandle(file);
    return std::unexpected(err);
  }
  DWORD written = 0;
  BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  std::string err = ok ? std::string() : last_error_text();
  CloseHandle(file);
  if (!ok || written != text.size()) return std::unexpected(err.empty() ? std::string("short write") : err);
  return {};
}

}  // namespace velkar::os
