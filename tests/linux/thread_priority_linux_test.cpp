// The tunnel thread's raised priority is the thread's alone and ends with it:
// a real-time policy or a nice value left behind would run the next job on that
// thread (or a program it starts) ahead of everything else.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/thread_priority.hpp"

namespace velkar {
namespace {

struct Scheduling {
  int policy;  // with SCHED_RESET_ON_FORK when set
  int nice;
};

Scheduling current() { return {::sched_getscheduler(0), ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()))}; }

TEST(ThreadPriorityLinux, RaisesOnlyTheCallingThreadUntilItGoes) {
  const Scheduling outside = current();
  Scheduling before{}, during{}, after{};
  std::string level;
  std::thread worker([&] {
    before = current();
    {
      const os::RaisedThreadPriority raised;
      level = raised.level();
      during = current();
    }
    after = current();
  });
  worker.join();

  // SCHED_FIFO with the right (root here), else a nice value or nothing: whatever
  // the thread got, it says so truthfully.
  if (level == "realtime") {
    EXPECT_EQ(during.policy, SCHED_FIFO | SCHED_RESET_ON_FORK);
  } else if (level == "raised") {
    EXPECT_EQ(during.policy, SCHED_OTHER);
    EXPECT_LT(during.nice, before.nice);
  } else {
    EXPECT_EQ(level, "unchanged");
    EXPECT_EQ(during.policy, before.policy);
    EXPECT_EQ(during.nice, before.nice);
  }
  EXPECT_EQ(after.policy, before.policy);
  EXPECT_EQ(after.nice, before.nice);
  EXPECT_EQ(current().policy, outside.policy);
  EXPECT_EQ(current().nice, outside.nice);
}

}  // namespace
}  // namespace velkar
