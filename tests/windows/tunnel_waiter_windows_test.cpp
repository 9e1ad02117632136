// The idle waiter on each of its clocks: the high-resolution timer where the
// system grants it, and the millisecond wait it falls back to where it does not
// (older systems; the portable test covers only the one this system grants).
#include <winsock2.h>

#include <gtest/gtest.h>

#include <thread>

#include "platform/thread_scheduling.hpp"
#include "platform/windows/tunnel_waiter_windows.hpp"
#include "support/idle_waiter_checks.hpp"

namespace velkar {
namespace {

using namespace std::chrono_literals;

TEST(TunnelWaiterWindows, EitherClockEndsTheWaitOnReadyHandlesAndAtItsTimeout) {
  const HANDLE timer = win::create_high_resolution_timer();
  RecordProperty("high_resolution_timer", timer ? "granted" : "refused");
  if (timer) CloseHandle(timer);
  for (const auto clock : {win::WaitClock::HighResolution, win::WaitClock::Milliseconds}) {
    SCOPED_TRACE(clock == win::WaitClock::HighResolution ? "high resolution" : "milliseconds");
    test::expect_ready_handles_end_the_wait(
        [clock](NativeHandle adapter, const RelayLink& relay, const WakeSignal& wake) {
          return win::create_idle_waiter(adapter, relay, wake, clock);
        });
  }
}

// The longest wait the tunnel thread asks for (30 s) and one far past what a
// 32-bit count of milliseconds holds: a due time that overflowed into the past
// would end them at once, and the stop must still end them.
TEST(TunnelWaiterWindows, LongTimeoutsLastUntilTheStop) {
  for (const std::chrono::nanoseconds timeout : {std::chrono::nanoseconds(30s), std::chrono::nanoseconds(24h * 60)}) {
    test::WaiterParts p(os::create_idle_waiter);
    std::thread stopper([&] {
      std::this_thread::sleep_for(100ms);
      p.stop->signal();
    });
    const auto start = std::chrono::steady_clock::now();
    p.waiter->wait(timeout);
    const auto waited = std::chrono::steady_clock::now() - start;
    stopper.join();
    EXPECT_GE(waited, 50ms) << timeout.count();
    EXPECT_LT(waited, std::chrono::milliseconds(test::kPromptlyMs)) << timeout.count();
  }
}

TEST(ThreadSchedulingWindows, CpuTimesOnlyGrowAndTheSwitchSaysYes) {
  const auto port = os::open_thread_scheduling();
  ASSERT_NE(port, nullptr);
  const auto first = port->cpu_times();
  ASSERT_TRUE(first.has_value());
  std::this_thread::sleep_for(200ms);
  const auto second = port->cpu_times();
  ASSERT_TRUE(second.has_value());
  EXPECT_GE(second->busy, first->busy);
  EXPECT_GE(second->idle, first->idle);
  EXPECT_GT(second->busy + second->idle, first->busy + first->idle) << "the CPU times stood still";
  EXPECT_TRUE(port->set_realtime(true));
  EXPECT_TRUE(port->set_realtime(false));
}

}  // namespace
}  // namespace velkar
