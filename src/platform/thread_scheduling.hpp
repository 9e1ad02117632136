#pragma once
// The tunnel thread's real-time switch and the machine's CPU times, for the
// rule that turns it on under contention (src/tunnel/realtime_rule.hpp).
#include <memory>

#include "tunnel/scheduling_port.hpp"

namespace velkar::os {

// Null where the platform has nothing to switch: on Windows the thread's
// multimedia "Games" priority is already in the real-time range.
std::unique_ptr<SchedulingPort> open_thread_scheduling();

}  // namespace velkar::os
