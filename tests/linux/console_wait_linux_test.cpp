// The console's status loop sleeps in wait_for_console_stop: a stop signal,
// which may land on any thread, and the tunnel's end (wake_console_wait) each
// end that sleep at once. Run in a child process: the handler stays installed.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/console_stop.hpp"

namespace velkar {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The child's exit status: 0 when the wait ended early and the flag is as
// expected, 1 when the wait ran its course, 2 for a wrong flag.
int child_waits(bool by_signal) {
  std::atomic<bool>& stop = os::install_console_stop_handler();
  std::thread actor([by_signal] {
    std::this_thread::sleep_for(200ms);
    if (by_signal) {
      ::kill(::getpid(), SIGTERM);
    } else {
      os::wake_console_wait();
    }
  });
  // Blocked here, so the signal lands on the other thread, as it may in the
  // program, and only the handler's wake can end this wait.
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &term, nullptr);
  const auto started = Clock::now();
  os::wait_for_console_stop(20s);
  const bool early = Clock::now() - started < 10s;
  actor.join();
  if (!early) return 1;
  return stop.load() == by_signal ? 0 : 2;
}

TEST(ConsoleWaitLinux, StopSignalAndWakeEndTheWait) {
  for (const bool by_signal : {true, false}) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(child_waits(by_signal));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << by_signal;
    EXPECT_EQ(WEXITSTATUS(status), 0) << (by_signal ? "SIGTERM" : "wake");
  }
}

}  // namespace
}  // namespace velkar
