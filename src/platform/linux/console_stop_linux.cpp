#include "platform/console_stop.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cerrno>
#include <thread>

namespace velkar::os {
namespace {

std::atomic<bool> g_console_stop{false};  // written by the signal handler
static_assert(std::atomic<bool>::is_always_lock_free);

// The signal may land on any thread; a byte in this pipe (write is safe in a
// handler) wakes the thread that waits. Made once, before the handler exists.
struct WakePipe {
  int read_end = -1;
  int write_end = -1;
};

WakePipe make_wake_pipe() {
  std::array<int, 2> fds{-1, -1};
  if (::pipe2(fds.data(), O_CLOEXEC | O_NONBLOCK) != 0) return {};
  return {fds[0], fds[1]};
}

const WakePipe& wake_pipe() {
  static const WakePipe pipe = make_wake_pipe();
  return pipe;
}

void poke_wake_pipe() {
  const int saved_errno = errno;
  if (wake_pipe().write_end >= 0) {
    [[maybe_unused]] const auto written = ::write(wake_pipe().write_end, "s", 1);
  }
  errno = saved_errno;
}

void on_stop_signal(int) {
  g_console_stop.store(true);
  poke_wake_pipe();
}

}  // namespace

void wait_for_console_stop(std::chrono::milliseconds timeout) {
  const WakePipe& pipe = wake_pipe();
  if (pipe.read_end < 0) {
    std::this_thread::sleep_for(timeout);
    return;
  }
  pollfd fd{pipe.read_end, POLLIN, 0};
  // EINTR (the stop signal itself) ends the wait as well; a negative timeout
  // would mean forever.
  if (::poll(&fd, 1, static_cast<int>(std::max<std::int64_t>(timeout.count(), 0))) <= 0) return;
  std::array<char, 64> drained;
  while (::read(pipe.read_end, drained.data(), drained.size()) > 0) {
  }
}

void wake_console_wait() { poke_wake_pipe(); }

std::atomic<bool>& install_console_stop_handler() {
  g_console_stop.store(false);
  wake_pipe();  // before a signal could need it
  struct sigaction action{};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal_number, &action, nullptr);
  return g_console_stop;
}

// A signal handler returns at once and the process goes on to its own end.
void console_stop_finished() {}

}  // namespace velkar::os
