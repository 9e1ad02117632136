#include <windows.h>

#include <string>

#include "platform/shared_read_file.hpp"

namespace velkar::os {
namespace {
std::string error_text(const char* call) {
  return std::string(call) + " failed (Win32 error " + std::to_string(GetLastError()) + ")";
}
HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
}  // namespace

std::expected<SharedReadFile, std::string> SharedReadFile::open(const std::filesystem::path& path) {
  // The game keeps writing, rotating and deleting its log: never lock it against that.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::unexpected(error_text("CreateFileW"));
  SharedReadFile opened(reinterpret_cast<std::intptr_t>(file));
  // A pipe or a device (NUL, CON, \\.\pipe\...) at the path is no log.
  if (GetFileType(file) != FILE_TYPE_DISK) return std::unexpected(std::string("not a regular file"));
  return opened;
}

void SharedReadFile::close() noexcept {
  if (handle_ != kClosed) CloseHandle(as_handle(handle_));
  handle_ = kClosed;
}

std::expected<std::uint64_t, std::string> SharedReadFile::size() const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(as_handle(handle_), &size)) return std::unexpected(error_text("GetFileSizeEx"));
  return static_cast<std::uint64_t>(size.QuadPart);
}

// NTFS's file index carries a sequence number that changes when a file record
// is reused, so a recreated log has a new one. The creation time is no help:
// file-system tunnelling gives a file made under a just-deleted name the old
// one, and Wine reports the last status change there.
std::optional<FileIdentity> SharedReadFile::identity() const {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(as_handle(handle_), &info)) return std::nullopt;
  const std::uint64_t index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return FileIdentity{.volume = info.dwVolumeSerialNumber, .number = index, .born = std::nullopt};
}

std::expected<void, std::string> SharedReadFile::seek(std::uint64_t offset) {
  LARGE_INTEGER to{};
  to.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(as_handle(handle_), to, nullptr, FILE_BEGIN))
    return std::unexpected(error_text("SetFilePointerEx"));
  return {};
}

std::expected<std::size_t, std::string> SharedReadFile::read(std::span<char> buffer) {
  DWORD got = 0;
  DWORD want = buffer.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(buffer.size());
  if (!ReadFile(as_handle(handle_), buffer.data(), want, &got, nullptr)) return std::unexpected(error_text("ReadFile"));
  return static_cast<std::size_t>(got);
}

}  // namespace velkar::os
