#pragma once
// The tunnel thread's real-time switch and the machine's CPU times, for the
// rule that turns it on under contention (src/tunnel/realtime_rule.hpp).
#include <memory>

#include "tunnel/scheduling_port.hpp"

namespace velkar::os {

// Null when the CPU times cannot be read. On Windows the switch does nothing and
// says yes: the thread's multimedia "Games" priority is already in the real-time
// range, and the port serves for the CPU times alone.
std::unique_ptr<SchedulingPort> open_thread_scheduling();

}  // namespace velkar::os
