#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/os.hpp"
#include "platform/state_file.hpp"
#include "util/paths.hpp"

namespace velkar::os {
namespace {

std::string errno_text(std::string_view call) { return std::string(call) + " failed: " + std::strerror(errno); }

std::filesystem::path sibling(const std::filesystem::path& file, std::string_view suffix) {
  return file.parent_path() / (file.filename().string() + std::string(suffix));
}

// A rename or unlink is durable once the folder that holds the name is flushed.
std::expected<void, std::string> sync_folder(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text("open folder"));
  const bool synced = ::fsync(fd) == 0;
  const std::string error = synced ? std::string() : errno_text("fsync folder");
  ::close(fd);
  if (!synced) return std::unexpected(error);
  return {};
}

std::expected<void, std::string> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text("write"));
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd) != 0) return std::unexpected(errno_text("fsync"));
  return {};
}

// The record names routes to delete and sessions to stop: a folder someone else
// can write to would let them plant one. The folder must be this user's and
// writable by nobody else.
std::expected<void, std::string> check_private_folder(const std::filesystem::path& dir) {
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0) return std::unexpected(errno_text("stat " + path_to_utf8(dir)));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(path_to_utf8(dir) + " is not a folder");
  if (st.st_uid != ::geteuid()) return std::unexpected(path_to_utf8(dir) + " belongs to another user");
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return std::unexpected(path_to_utf8(dir) + " is writable by other users");
  }
  return {};
}

// A fresh file for the new content, never through a link: O_EXCL with
// O_NOFOLLOW fails on anything at the name, a symlink included. What is there
// is a temporary file a killed run left (the lock keeps any other writer of
// ours away), or something planted: either way its name is unlinked (which
// removes a link, never its target) and the create tried once more.
int create_temporary(const std::filesystem::path& temporary) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(temporary.c_str(), kFlags, 0600);
  if (fd < 0 && errno == EEXIST && ::unlink(temporary.c_str()) == 0) fd = ::open(temporary.c_str(), kFlags, 0600);
  return fd;
}

}  // namespace

// The XDG rule: a relative value is not a folder and counts as unset.
std::expected<std::filesystem::path, std::string> state_dir() {
  if (auto state = env_var("XDG_STATE_HOME"); state && !state->empty() && state->front() == '/') {
    return std::filesystem::path(*state) / "Velkar";
  }
  auto config = app_data_dir();
  if (!config) return std::unexpected(config.error());
  return *config / "Velkar";
}

std::expected<OwnedStateFile, OwnedStateFile::ClaimFailure> OwnedStateFile::claim(const std::filesystem::path& file) {
  std::error_code ec;
  // A folder made here is private from the start, whatever the umask.
  const bool had_folder = std::filesystem::is_directory(file.parent_path(), ec);
  std::filesystem::create_directories(file.parent_path(), ec);
  if (!ec && !had_folder) ::chmod(file.parent_path().c_str(), 0700);
  if (ec) {
    return std::unexpected(ClaimFailure{false, "create " + path_to_utf8(file.parent_path()) + ": " + ec.message()});
  }
  if (auto checked = check_private_folder(file.parent_path()); !checked) {
    return std::unexpected(ClaimFailure{false, checked.error()});
  }
  const auto lock_path = sibling(file, ".lock");
  // O_CLOEXEC: a program we start must not inherit the lock and outlive us with it.
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(ClaimFailure{false, path_to_utf8(lock_path) + ": " + std::strerror(errno)});
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    return std::unexpected(ClaimFailure{error == EWOULDBLOCK, path_to_utf8(lock_path) + ": " + std::strerror(error)});
  }
  return OwnedStateFile(file, fd);
}

void OwnedStateFile::release() noexcept {
  if (lock_ != kClosed) ::close(static_cast<int>(lock_));
  lock_ = kClosed;
}

std::expected<std::optional<std::string>, std::string> OwnedStateFile::read() const {
  // Non-blocking and regular files only: a FIFO put in its place must not hang
  // the start, and a link is not followed.
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    if (errno == ELOOP) return std::unexpected(std::string("a symbolic link, not followed"));
    return std::unexpected(errno_text("open"));
  }
  struct stat st{};
  std::string text;
  std::string error;
  if (::fstat(fd, &st) != 0) {
    error = errno_text("fstat");
  } else if (!S_ISREG(st.st_mode)) {
    error = "not a regular file";
  } else if (static_cast<std::uintmax_t>(st.st_size) > kStateFileLimit) {
    error = "larger than " + std::to_string(kStateFileLimit) + " bytes";
  } else {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) error = errno_text("read");
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
      if (text.size() > kStateFileLimit) {
        error = "larger than " + std::to_string(kStateFileLimit) + " bytes";
        break;
      }
    }
  }
  ::close(fd);
  if (!error.empty()) return std::unexpected(error);
  return std::optional<std::string>(std::move(text));
}

std::expected<void, std::string> OwnedStateFile::replace(std::string_view text) {
  const auto temporary = sibling(path_, ".new");
  const int fd = create_temporary(temporary);
  if (fd < 0) return std::unexpected(errno_text("open " + path_to_utf8(temporary)));
  auto written = write_all(fd, text);
  if (::close(fd) != 0 && written) written = std::unexpected(errno_text("close"));
  if (!written) {
    ::unlink(temporary.c_str());
    return written;
  }
  if (::rename(temporary.c_str(), path_.c_str()) != 0) {
    const auto error = errno_text("rename");
    ::unlink(temporary.c_str());
    return std::unexpected(error);
  }
  return sync_folder(path_.parent_path());
}

std::expected<void, std::string> OwnedStateFile::remove() {
  if (::unlink(path_.c_str()) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(errno_text("unlink"));
  }
  return sync_folder(path_.parent_path());
}

}  // namespace velkar::os
