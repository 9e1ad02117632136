/*
 * Opens a regular file read-only and serves its size, identity and bytes through the one
 * descriptor kept in handle_. After open, the calls go by that descriptor and not by the path, so
 * renaming the file does not change what is read. seek and read share the descriptor's offset:
 * each read starts where the last seek or read left it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/shared_read_file.hpp"

namespace velkar::os {
namespace {
std::string errno_text(const char* call) { return std::string(call) + " failed: " + std::strerror(errno); }
}  // namespace

// O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
// Reads of a regular file never block on it.
std::expected<SharedReadFile, std::string> SharedReadFile::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(errno_text("open"));
  SharedReadFile file(fd);
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(errno_text("fstat"));
  // Tested on the open descriptor, so the file checked is the very one that will be read.
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));
  return file;
}

void SharedReadFile::close() noexcept {
  if (handle_ != kClosed) ::close(static_cast<int>(handle_));
  // Makes a second close do nothing; the old number may by then belong to another open file.
  handle_ = kClosed;
}

std::expected<std::uint64_t, std::string> SharedReadFile::size() const {
  struct stat st{};
  if (::fstat(static_cast<int>(handle_), &st) != 0) return std::unexpected(errno_text("fstat"));
  return static_cast<std::uint64_t>(st.st_size);
}

std::optional<FileIdentity> SharedReadFile::identity() const {
  struct statx st{};
  if (::statx(static_cast<int>(handle_), "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &st) != 0) return std::nullopt;
  FileIdentity identity{.volume = ::makedev(st.stx_dev_major, st.stx_dev_minor), .number = st.stx_ino, .born = {}};
  // Without this bit the filesystem gave no birth time and born keeps its initial value. Otherwise
  // it is nanoseconds: 2 s and 5 ns give 2000000005.
  if (st.stx_mask & STATX_BTIME) {
    identity.born = static_cast<std::int64_t>(st.stx_btime.tv_sec) * 1000000000 + st.stx_btime.tv_nsec;
  }
  return identity;
}

std::expected<void, std::string> SharedReadFile::seek(std::uint64_t offset) {
  if (::lseek(static_cast<int>(handle_), static_cast<off_t>(offset), SEEK_SET) < 0)
    return std::unexpected(errno_text("lseek"));
  return {};
}

std::expected<std::size_t, std::string> SharedReadFile::read(std::span<char> buffer) {
  // Only an interrupted call is repeated. A short count is returned as it is, and 0 means the end
  // of the file.
  for (;;) {
    ssize_t n = ::read(static_cast<int>(handle_), buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(errno_text("read"));
  }
}

}  // namespace velkar::os
