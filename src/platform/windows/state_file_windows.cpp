#include <windows.h>

#include "platform/os.hpp"
#include "platform/state_file.hpp"
#include "platform/windows/system_error_text.hpp"
#include "platform/windows/wide_text.hpp"
#include "util/paths.hpp"

namespace velkar::os {
namespace {

std::string last_error_text(std::string_view step) {
  return std::string(step) + " failed: " + win::system_error_text(GetLastError());
}

std::filesystem::path sibling(const std::filesystem::path& file, std::wstring_view suffix) {
  return file.parent_path() / (file.filename().wstring() + std::wstring(suffix));
}

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (valid()) CloseHandle(handle_);
  }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

}  // namespace

std::expected<std::filesystem::path, std::string> state_dir() {
  auto dir = app_data_dir();
  if (!dir) return std::unexpected(dir.error());
  return *dir / "Velkar";
}

std::expected<OwnedStateFile, OwnedStateFile::ClaimFailure> OwnedStateFile::claim(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) {
    return std::unexpected(ClaimFailure{false, "create " + path_to_utf8(file.parent_path()) + ": " + ec.message()});
  }
  const auto lock_path = sibling(file, L".lock");
  // Opened without sharing: a second instance's open fails until this handle
  // closes, which Windows does when the process ends, however it ends.
  HANDLE lock = CreateFileW(lock_path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (lock == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return std::unexpected(ClaimFailure{error == ERROR_SHARING_VIOLATION,
                                        path_to_utf8(lock_path) + ": " + win::system_error_text(error)});
  }
  return OwnedStateFile(file, reinterpret_cast<std::intptr_t>(lock));
}

void OwnedStateFile::release() noexcept {
  if (lock_ != kClosed) CloseHandle(reinterpret_cast<HANDLE>(lock_));
  lock_ = kClosed;
}

std::expected<std::optional<std::string>, std::string> OwnedStateFile::read() const {
  Handle file(CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::optional<std::string>();
    return std::unexpected("open failed: " + win::system_error_text(error));
  }
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return std::unexpected(std::string("not a regular file"));
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size)) return std::unexpected(last_error_text("GetFileSizeEx"));
  if (static_cast<std::uintmax_t>(size.QuadPart) > kStateFileLimit) {
    return std::unexpected("larger than " + std::to_string(kStateFileLimit) + " bytes");
  }
  std::string text(static_cast<std::size_t>(size.QuadPart), '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    DWORD read = 0;
    if (!ReadFile(file.get(), text.data() + done, static_cast<DWORD>(text.size() - done), &read, nullptr)) {
      return std::unexpected(last_error_text("ReadFile"));
    }
    if (read == 0) break;
    done += read;
  }
  text.resize(done);
  return std::optional<std::string>(std::move(text));
}

std::expected<void, std::string> OwnedStateFile::replace(std::string_view text) {
  const auto temporary = sibling(path_, L".new");
  {
    Handle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr));
    if (!file.valid()) return std::unexpected(last_error_text("CreateFileW " + path_to_utf8(temporary)));
    while (!text.empty()) {
      DWORD written = 0;
      if (!WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written == 0) {
        return std::unexpected(last_error_text("WriteFile"));
      }
      text.remove_prefix(written);
    }
    if (!FlushFileBuffers(file.get())) return std::unexpected(last_error_text("FlushFileBuffers"));
  }
  if (!MoveFileExW(temporary.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const auto error = last_error_text("MoveFileExW");
    DeleteFileW(temporary.c_str());
    return std::unexpected(error);
  }
  return {};
}

std::expected<void, std::string> OwnedStateFile::remove() {
  if (!DeleteFileW(path_.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
    return std::unexpected(last_error_text("DeleteFileW"));
  }
  return {};
}

}  // namespace velkar::os
