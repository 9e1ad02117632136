#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/shared_read_file.hpp"

namespace velkar::os {
namespace {
std::string errno_text(const char* call) { return std::string(call) + " failed: " + std::strerror(errno); }
}  // namespace

std::expected<SharedReadFile, std::string> SharedReadFile::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text("open"));
  return SharedReadFile(fd);
}

void SharedReadFile::close() noexcept {
  if (handle_ != kClosed) ::close(static_cast<int>(handle_));
  handle_ = kClosed;
}

std::expected<std::uint64_t, std::string> SharedReadFile::size() const {
  struct stat st{};
  if (::fstat(static_cast<int>(handle_), &st) != 0) return std::unexpected(errno_text("fstat"));
  return static_cast<std::uint64_t>(st.st_size);
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> SharedReadFile::identity() const {
  struct stat st{};
  if (::fstat(static_cast<int>(handle_), &st) != 0) return std::nullopt;
  return std::pair<std::uint64_t, std::uint64_t>(st.st_dev, st.st_ino);
}

std::expected<void, std::string> SharedReadFile::seek(std::uint64_t offset) {
  if (::lseek(static_cast<int>(handle_), static_cast<off_t>(offset), SEEK_SET) < 0)
    return std::unexpected(errno_text("lseek"));
  return {};
}

std::expected<std::size_t, std::string> SharedReadFile::read(std::span<char> buffer) {
  for (;;) {
    ssize_t n = ::read(static_cast<int>(handle_), buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(errno_text("read"));
  }
}

}  // namespace velkar::os
