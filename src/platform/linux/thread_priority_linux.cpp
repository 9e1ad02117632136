// A negative nice value where RLIMIT_NICE or CAP_SYS_NICE allows it; else
// nothing. Real-time scheduling on top of it is switched while the tunnel runs,
// only when the machine is busy (thread_scheduling_linux.cpp). And the timer
// slack a real-time thread has: an ordinary thread's timed waits may end up to
// 50 us late, which would spoil a wake planned just before a game packet is due.
#include "platform/thread_priority.hpp"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace velkar::os {
namespace {

constexpr int kRaisedNice = -10;
constexpr unsigned long kTimerSlackNs = 1;

id_t this_thread() { return static_cast<id_t>(::gettid()); }

}  // namespace

RaisedThreadPriority::RaisedThreadPriority() {
  const int slack = ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  if (slack >= 0 && ::prctl(PR_SET_TIMERSLACK, kTimerSlackNs, 0, 0, 0) == 0) restore_timers_ = slack;
  // On Linux a nice value set for a thread id applies to that thread alone.
  errno = 0;
  const int before = ::getpriority(PRIO_PROCESS, this_thread());
  if (errno != 0 || before <= kRaisedNice) return;
  if (::setpriority(PRIO_PROCESS, this_thread(), kRaisedNice) == 0) {
    level_ = Level::Raised;
    restore_ = before;
  }
}

RaisedThreadPriority::~RaisedThreadPriority() {
  if (restore_timers_ >= 0) ::prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(restore_timers_), 0, 0, 0);
  if (level_ == Level::Raised) ::setpriority(PRIO_PROCESS, this_thread(), static_cast<int>(restore_));
}

}  // namespace velkar::os
