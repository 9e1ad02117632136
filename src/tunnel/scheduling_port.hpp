#pragma once
// The port through which the tunnel thread reads how busy the machine is and
// switches itself real-time (src/tunnel/realtime_rule.hpp decides when).
#include <cstdint>
#include <optional>

namespace velkar {

// The whole machine's CPU time since it started, all CPUs together, in the
// system's own unit.
struct CpuTimes {
  std::uint64_t busy = 0;
  std::uint64_t idle = 0;
};

// What the governor reads and switches; the platform layer implements it
// (src/platform/thread_scheduling.hpp).
class SchedulingPort {
 public:
  virtual ~SchedulingPort() = default;
  // Absent when the system does not say.
  virtual std::optional<CpuTimes> cpu_times() = 0;
  // The calling thread real-time, or back to its ordinary scheduling. False when
  // the thread may not (no right) or the platform has no such switch.
  virtual bool set_realtime(bool realtime) = 0;
};

}  // namespace velkar
