// Nothing to switch here: the tunnel thread already runs in the multimedia
// "Games" class (src/platform/windows/thread_priority_windows.cpp), in the
// real-time range. The port is there for the machine's CPU times, from which the
// tunnel thread tells when every CPU is busy.
#include <windows.h>

#include "platform/thread_scheduling.hpp"

namespace velkar::os {
namespace {

std::uint64_t ticks(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

class WindowsScheduling final : public SchedulingPort {
 public:
  // In 100 ns units, all CPUs together. The kernel time includes the idle time.
  std::optional<CpuTimes> cpu_times() override {
    FILETIME idle, kernel, user;
    if (!GetSystemTimes(&idle, &kernel, &user)) return std::nullopt;
    return CpuTimes{.busy = ticks(kernel) - ticks(idle) + ticks(user), .idle = ticks(idle)};
  }

  bool set_realtime(bool) override { return true; }
};

}  // namespace

std::unique_ptr<SchedulingPort> open_thread_scheduling() { return std::make_unique<WindowsScheduling>(); }

}  // namespace velkar::os
