// SCHED_FIFO at the lowest real-time priority is enough to run ahead of every
// ordinary thread, and stays below the kernel's own real-time threads (interrupt
// threads run at 50). It needs CAP_SYS_NICE (the tunnel helper holds it) or an
// RLIMIT_RTPRIO; the kernel's real-time throttling still leaves ordinary work 5 %
// of each second should the thread ever spin. Without that right, a negative nice
// value where RLIMIT_NICE or the capability allows it; else nothing.
#include "platform/thread_priority.hpp"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace velkar::os {
namespace {

constexpr int kRealtimePriority = 1;
constexpr int kRaisedNice = -10;

id_t this_thread() { return static_cast<id_t>(::gettid()); }

}  // namespace

RaisedThreadPriority::RaisedThreadPriority() {
  // Reset on fork: a program the thread starts begins as an ordinary one.
  const sched_param realtime{kRealtimePriority};
  if (::sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &realtime) == 0) {
    level_ = Level::Realtime;
    return;
  }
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
  if (level_ == Level::Realtime) {
    const sched_param ordinary{0};
    ::sched_setscheduler(0, SCHED_OTHER, &ordinary);
  } else if (level_ == Level::Raised) {
    ::setpriority(PRIO_PROCESS, this_thread(), static_cast<int>(restore_));
  }
}

}  // namespace velkar::os
