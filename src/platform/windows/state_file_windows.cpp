/*
 * Keeps a small state file that one running instance owns at a time. claim creates the folder and
 * holds a lock file open without sharing; the resulting OwnedStateFile then reads, replaces or
 * removes the state file until release closes the lock. New content goes to a temporary sibling
 * that is renamed over the old file, so a reader finds either the old text or the new. Opens use
 * the link itself, and the lock and the state file are refused if they turn out to be reparse
 * points.
 */
#include <windows.h>

#include "platform/os.hpp"
#include "platform/state_file.hpp"
#include "platform/windows/system_error_text.hpp"
#include "platform/windows/wide_text.hpp"
#include "util/paths.hpp"

namespace velkar::os {
namespace {

// Call this before any other Win32 call, which could overwrite the thread's last error.
std::string last_error_text(std::string_view step) {
  return std::string(step) + " failed: " + win::system_error_text(GetLastError());
}

// Appends to the full name, so a.json with .lock gives a.json.lock. Staying in the same folder
// also keeps the later rename on one volume.
std::filesystem::path sibling(const std::filesystem::path& file, std::wstring_view suffix) {
  return file.parent_path() / (file.filename().wstring() + std::wstring(suffix));
}

// Closes the file on every way out of a scope. Validity is tested against INVALID_HANDLE_VALUE,
// which CreateFileW returns on failure, not against null.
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

// Opened with FILE_FLAG_OPEN_REPARSE_POINT, a symbolic link or junction is the
// handle's own file, not its target; such a handle is refused.
bool is_reparse_point(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  // A failed query counts as a reparse point, so a file that cannot be examined is refused.
  return !GetFileInformationByHandle(file, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// A fresh file for the new content: CREATE_NEW on the link itself fails on
// anything at the name. What is there is a temporary file a killed run left (the
// lock keeps any other writer of ours away) or something planted: its name is
// deleted (a link, not its target) and the create tried once more.
HANDLE create_temporary(const std::filesystem::path& temporary) {
  auto create = [&] {
    return CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  };
  HANDLE file = create();
  // Only one retry is made, and only if the existing name could be deleted; a second failure is
  // left for the caller to report.
  if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS && DeleteFileW(temporary.c_str())) {
    file = create();
  }
  return file;
}

}  // namespace

std::expected<std::filesystem::path, std::string> state_dir() {
  auto dir = app_data_dir();
  if (!dir) return std::unexpected(dir.error());
  return *dir / "Velkar";
}

// The failure's first field is true only for a sharing violation, which tells a lock held
// elsewhere from other errors. The lock file stays on disk after release, and that blocks nobody:
// only an open handle does.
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
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (lock == INVALID_HANDLE_VALUE) {
    // Saved at once, because building the message below may change the last error.
    const DWORD error = GetLastError();
    return std::unexpected(ClaimFailure{error == ERROR_SHARING_VIOLATION,
                                        path_to_utf8(lock_path) + ": " + win::system_error_text(error)});
  }
  if (is_reparse_point(lock)) {
    CloseHandle(lock);
    return std::unexpected(ClaimFailure{false, path_to_utf8(lock_path) + ": a reparse point, not followed"});
  }
  // The returned object takes over the lock handle, and release closes it.
  return OwnedStateFile(file, reinterpret_cast<std::intptr_t>(lock));
}

// Resetting to kClosed makes a second call harmless.
void OwnedStateFile::release() noexcept {
  if (lock_ != kClosed) CloseHandle(reinterpret_cast<HANDLE>(lock_));
  lock_ = kClosed;
}

std::expected<std::optional<std::string>, std::string> OwnedStateFile::read() const {
  Handle file(CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) {
    const DWORD error = GetLastError();
    // A missing file or folder is a normal first run: success with an empty optional, distinct
    // from an existing file with no text.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::optional<std::string>();
    return std::unexpected("open failed: " + win::system_error_text(error));
  }
  if (is_reparse_point(file.get())) return std::unexpected(std::string("a reparse point, not followed"));
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return std::unexpected(std::string("not a regular file"));
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size)) return std::unexpected(last_error_text("GetFileSizeEx"));
  // Checked before the buffer is allocated, so an oversized file costs no memory.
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
    // The file may shrink while it is read. With a size of 100 and reads of 60 and then 0, the
    // text is cut to 60 bytes below.
    if (read == 0) break;
    done += read;
  }
  text.resize(done);
  return std::optional<std::string>(std::move(text));
}

// An early return while writing leaves the .new file behind and the state file untouched; the next
// create_temporary deletes the leftover.
std::expected<void, std::string> OwnedStateFile::replace(std::string_view text) {
  const auto temporary = sibling(path_, L".new");
  {
    Handle file(create_temporary(temporary));
    if (!file.valid()) return std::unexpected(last_error_text("CreateFileW " + path_to_utf8(temporary)));
    while (!text.empty()) {
      DWORD written = 0;
      // Zero bytes written counts as failure, otherwise the loop could run forever.
      if (!WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written == 0) {
        return std::unexpected(last_error_text("WriteFile"));
      }
      text.remove_prefix(written);
    }
    // The data must reach the disk before the rename, or a power loss could leave the final name
    // on incomplete content. The block then closes the handle, which was opened without sharing
    // and would block the move.
    if (!FlushFileBuffers(file.get())) return std::unexpected(last_error_text("FlushFileBuffers"));
  }
  if (!MoveFileExW(temporary.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // The text is taken before DeleteFileW can replace the last error.
    const auto error = last_error_text("MoveFileExW");
    DeleteFileW(temporary.c_str());
    return std::unexpected(error);
  }
  return {};
}

std::expected<void, std::string> OwnedStateFile::remove() {
  // A file that is already gone counts as removed.
  if (!DeleteFileW(path_.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
    return std::unexpected(last_error_text("DeleteFileW"));
  }
  return {};
}

}  // namespace velkar::os
