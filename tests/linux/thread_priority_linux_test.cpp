// The tunnel thread's raised priority is the thread's alone and ends with it:
// a real-time policy or a nice value left behind would run the next job on that
// thread (or a program it starts) ahead of everything else. The machine's CPU
// times are read from /proc/stat's first line.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/linux/thread_scheduling_linux.hpp"
#include "platform/thread_priority.hpp"
#include "platform/thread_scheduling.hpp"

namespace velkar {
namespace {

struct Scheduling {
  int policy;  // with SCHED_RESET_ON_FORK when set
  int nice;
  int timer_slack_ns;
};

Scheduling current() {
  return {::sched_getscheduler(0), ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())),
          ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0)};
}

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
  // Timed waits as exact as a real-time thread's, whatever the priority got.
  EXPECT_EQ(during.timer_slack_ns, 1);
  EXPECT_EQ(after.policy, before.policy);
  EXPECT_EQ(after.nice, before.nice);
  EXPECT_EQ(after.timer_slack_ns, before.timer_slack_ns);
  EXPECT_EQ(current().policy, outside.policy);
  EXPECT_EQ(current().nice, outside.nice);
  EXPECT_EQ(current().timer_slack_ns, outside.timer_slack_ns);
}

// Real-time on top of the raised nice value and back, on the calling thread alone.
TEST(ThreadPriorityLinux, RealtimeSwitchKeepsTheNiceValue) {
  const Scheduling outside = current();
  Scheduling raised{}, realtime{}, back{};
  bool switched = false;
  std::thread worker([&] {
    const os::RaisedThreadPriority priority;
    const auto port = os::open_thread_scheduling();
    ASSERT_NE(port, nullptr);
    raised = current();
    switched = port->set_realtime(true);
    realtime = current();
    EXPECT_TRUE(port->set_realtime(false));
    back = current();
  });
  worker.join();
  if (!switched) GTEST_SKIP() << "no right to real-time scheduling here";
  EXPECT_EQ(realtime.policy, SCHED_FIFO | SCHED_RESET_ON_FORK);
  EXPECT_EQ(back.policy, SCHED_OTHER);
  EXPECT_EQ(back.nice, raised.nice);
  EXPECT_EQ(current().policy, outside.policy);
}

TEST(ThreadPriorityLinux, ProcStatCpuLine) {
  struct Case {
    const char* text;
    std::optional<CpuTimes> times;
  } const cases[] = {
      // user nice system idle iowait irq softirq steal guest guest_nice
      {"cpu  100 2 30 5000 7 1 4 9 50 0\ncpu0 50 1 15 2500 3 0 2 4 25 0\n", CpuTimes{146, 5007}},
      {"cpu 1 0 0 2 0 0 0 0\n", CpuTimes{1, 2}},
      {"cpu0 1 0 0 2 0 0 0 0\n", std::nullopt},
      {"cpu  1 0 0 2 0 0\n", std::nullopt},
      {"cpu  1 0 x 2 0 0 0 0\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = os::parse_proc_stat_cpu(c.text);
    ASSERT_EQ(got.has_value(), c.times.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(got->busy, c.times->busy) << c.text;
      EXPECT_EQ(got->idle, c.times->idle) << c.text;
    }
  }
  const auto port = os::open_thread_scheduling();
  ASSERT_NE(port, nullptr);
  EXPECT_TRUE(port->cpu_times().has_value()) << "this system's /proc/stat";
}

}  // namespace
}  // namespace velkar
