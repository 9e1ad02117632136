#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os.hpp"

namespace velkar::os {
namespace {

void on_broken_pipe(int) {}

}  // namespace

void console_write(Stream stream, std::string_view utf8) {
  int fd = stream == Stream::Out ? STDOUT_FILENO : STDERR_FILENO;
  while (!utf8.empty()) {
    ssize_t n = ::write(fd, utf8.data(), utf8.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    utf8.remove_prefix(static_cast<std::size_t>(n));
  }
}

// A handler that does nothing rather than SIG_IGN: the write still fails with
// EPIPE, and a caught signal goes back to its default in the programs we start
// (pkexec, xdg-open), which an ignored one would not.
void survive_closed_output() {
  struct sigaction action{};
  action.sa_handler = on_broken_pipe;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace velkar::os
