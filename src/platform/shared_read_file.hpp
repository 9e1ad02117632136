#pragma once
// A file read while another program keeps writing, renaming or deleting it: the
// game's Player.log. Windows opens it with read, write and delete sharing. Only
// a regular file opens: a FIFO or a device put at the path (a FIFO would block
// the open itself, /dev/zero never ends) fails at once.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace velkar::os {

// Tells one file from another that later took its name. On Linux the number
// alone is not enough: ext4 gives a file created right after a deletion the same
// inode, so the birth time, where the file system keeps one, is part of it.
struct FileIdentity {
  std::uint64_t volume = 0;  // device / volume serial number
  std::uint64_t number = 0;  // inode / file index
  std::optional<std::int64_t> born;  // birth time in the system's units
  bool operator==(const FileIdentity&) const = default;
};

class SharedReadFile {
 public:
  static std::expected<SharedReadFile, std::string> open(const std::filesystem::path& path);

  SharedReadFile(SharedReadFile&& other) noexcept : handle_(std::exchange(other.handle_, kClosed)) {}
  SharedReadFile& operator=(SharedReadFile&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = std::exchange(other.handle_, kClosed);
    }
    return *this;
  }
  SharedReadFile(const SharedReadFile&) = delete;
  SharedReadFile& operator=(const SharedReadFile&) = delete;
  ~SharedReadFile() { close(); }

  std::expected<std::uint64_t, std::string> size() const;
  // Absent when the system cannot say.
  std::optional<FileIdentity> identity() const;
  std::expected<void, std::string> seek(std::uint64_t offset);
  // Bytes read; 0 at the end of the file.
  std::expected<std::size_t, std::string> read(std::span<char> buffer);

 private:
  // A file descriptor or a HANDLE; -1 is invalid for both.
  static constexpr std::intptr_t kClosed = -1;
  explicit SharedReadFile(std::intptr_t handle) : handle_(handle) {}
  void close() noexcept;

  std::intptr_t handle_ = kClosed;
};

}  // namespace velkar::os
