#pragma once
// The idle waiter with its clock chosen, so that the tests cover the fallback on
// systems that grant the high-resolution timer too.
#include <windows.h>

#include <expected>
#include <memory>
#include <string>

#include "tunnel/data_path_ports.hpp"

namespace velkar::win {

// What ends a wait at its timeout. The wait's own millisecond timeout keeps to the
// system timer's tick (15.6 ms unless some program asked for finer), so a wake
// planned a few hundred microseconds before a packet would come after it; a
// high-resolution waitable timer (Windows 10 1803 and later) is not tied to it.
enum class WaitClock { HighResolution, Milliseconds };

// WaitClock::HighResolution falls back to Milliseconds where the system refuses
// the timer.
std::expected<std::unique_ptr<IdleWaiter>, std::string> create_idle_waiter(NativeHandle adapter_handle,
                                                                            const RelayLink& relay,
                                                                            const WakeSignal& wake, WaitClock clock);

// A high-resolution, manual-reset waitable timer; null where the system refuses one.
HANDLE create_high_resolution_timer();

}  // namespace velkar::win
