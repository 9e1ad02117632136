/*
 * Finds the helper program, starts it with one end of a socket pair as descriptor 3, and exchanges
 * newline-terminated lines with it. The same channel class serves both ends: the parent's copy
 * also owns the child process and reaps it, while the one made by channel_to_parent has no child
 * to wait for. Each side learns that the other is gone from the end of the stream, so no stray
 * copy of a socket end may stay open.
 */
#include "platform/tunnel_helper.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/os.hpp"

extern char** environ;

namespace velkar::os {
namespace {

constexpr int kChannelFd = 3;

std::string errno_text(std::string_view call) { return std::string(call) + " failed: " + std::strerror(errno); }

class SocketChannel final : public HelperChannel {
 public:
  SocketChannel(int fd, pid_t child) : fd_(fd), child_(child) {}
  ~SocketChannel() override {
    // Closing comes before waiting: a helper that reads until its stream ends would otherwise
    // never exit, and the wait would hang.
    if (fd_ >= 0) ::close(fd_);
    (void)wait_for_exit();
  }

  bool send_line(std::string_view line) override {
    std::string text(line);
    text.push_back('\n');
    // A stream socket may take only part of the text, so the loop goes on with what is left; a
    // false return can leave part of a line sent.
    std::string_view rest(text);
    while (!rest.empty()) {
      // MSG_NOSIGNAL: a helper or parent gone is an answer, not a SIGPIPE.
      const ssize_t n = ::send(fd_, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Buffered lines are handed out first, even after the stream has ended or while a wake is
  // pending; a last piece without a line feed is never returned. The limit is tested only when no
  // line feed is buffered, so it bounds an unfinished line, which can pass it by up to one chunk.
  Read read_line(std::string& line, const WakeSignal* wake, std::size_t limit) override {
    for (;;) {
      if (const auto end = buffer_.find('\n'); end != std::string::npos) {
        line.assign(buffer_, 0, end);
        buffer_.erase(0, end + 1);
        return Read::Line;
      }
      if (closed_ || buffer_.size() > limit) return Read::Closed;
      // poll ignores a negative descriptor, so without a wake signal only the socket is watched.
      std::array<pollfd, 2> fds{pollfd{fd_, POLLIN, 0},
                                pollfd{wake ? static_cast<int>(wake->native_handle()) : -1, POLLIN, 0}};
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return Read::Closed;
      }
      if (fds[1].revents != 0) return Read::Woken;
      if (fds[0].revents == 0) continue;
      std::array<char, 4096> chunk;
      const ssize_t n = ::recv(fd_, chunk.data(), chunk.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        closed_ = true;
        continue;
      }
      buffer_.append(chunk.data(), static_cast<std::size_t>(n));
    }
  }

  void close_sending() override { ::shutdown(fd_, SHUT_WR); }

  // child_ is cleared once waited for, so a later call, such as the destructor's, returns 0
  // instead of waiting on a process id that may be in use again.
  int wait_for_exit() override {
    if (child_ <= 0) return 0;
    int status = 0;
    while (::waitpid(child_, &status, 0) < 0) {
      if (errno != EINTR) {
        child_ = -1;
        return -1;
      }
    }
    child_ = -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // As in a shell, a helper killed by SIGKILL (9) gives 137.
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  }

 private:
  int fd_;
  pid_t child_;
  std::string buffer_;
  bool closed_ = false;
};

// A helper without its file capability (a build's own, a plain copy) could not
// set anything up: it does not count, and the program's own refusal or
// elevation offer applies instead.
bool usable(const std::filesystem::path& program) {
  struct stat st{};
  return ::stat(program.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(program.c_str(), X_OK) == 0 &&
         ::getxattr(program.c_str(), "security.capability", nullptr, 0) > 0;
}

}  // namespace

std::optional<std::filesystem::path> find_tunnel_helper() {
  if (const auto exe = executable_path()) {
    const auto beside = exe->parent_path() / kTunnelHelperName;
    if (usable(beside)) return beside;
  }
  const auto installed = std::filesystem::path(kTunnelHelperInstallDir) / kTunnelHelperName;
  if (usable(installed)) return installed;
  return std::nullopt;
}

std::expected<std::unique_ptr<HelperChannel>, std::string> start_tunnel_helper(const std::filesystem::path& program) {
  std::array<int, 2> pair{-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair.data()) != 0) {
    return std::unexpected(errno_text("socketpair"));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 leaves the copy without FD_CLOEXEC: the helper keeps exactly this one.
  posix_spawn_file_actions_adddup2(&actions, pair[1], kChannelFd);
  std::string arg0 = program.string();
  char* argv[] = {arg0.data(), nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, arg0.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pair[1]);
  // posix_spawn returns the error number itself, so errno is not consulted here.
  if (spawned != 0) {
    ::close(pair[0]);
    return std::unexpected("cannot start " + arg0 + ": " + std::strerror(spawned));
  }
  return std::make_unique<SocketChannel>(pair[0], pid);
}

std::expected<std::unique_ptr<HelperChannel>, std::string> channel_to_parent() {
  const pid_t parent = ::getppid();
  // Told when the parent ends (SIGTERM, which the helper's stop handler
  // takes); the end of the stream tells too, since this signal comes with the
  // end of the parent *thread* that started the helper, not of the process.
  if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) return std::unexpected(errno_text("prctl(PR_SET_PDEATHSIG)"));
  // The second getppid catches a parent that ended before the death signal was armed, for which no
  // signal would come.
  if (::getppid() != parent || parent == 1) return std::unexpected(std::string("the parent has already ended"));
  int type = 0;
  socklen_t length = sizeof type;
  if (::getsockopt(kChannelFd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) {
    return std::unexpected(std::string("descriptor 3 is not the parent's socket"));
  }
  ::fcntl(kChannelFd, F_SETFD, FD_CLOEXEC);
  return std::make_unique<SocketChannel>(kChannelFd, 0);
}

}  // namespace velkar::os
