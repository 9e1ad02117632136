#pragma once
// The tunnel thread's idle wait: on the adapter's readiness handle, the relay
// socket and a wake signal at once, with a timeout (eventfd + ppoll on Linux;
// events + WaitForMultipleObjects on Windows).
#include <expected>
#include <memory>
#include <string>

#include "tunnel/data_path_ports.hpp"

namespace velkar::os {

std::expected<std::shared_ptr<WakeSignal>, std::string> create_wake_signal();

// adapter_handle: the TUN fd (Linux) or the WinTun read-wait event (Windows, an
// auto-reset event: the caller drains the ring before waiting). The waiter keeps
// the handles it is given only by value; their owners must outlive it.
std::expected<std::unique_ptr<IdleWaiter>, std::string> create_idle_waiter(NativeHandle adapter_handle,
                                                                            const RelayLink& relay,
                                                                            const WakeSignal& wake);

// Gives the calling thread a name the system shows (benchmarks find the tunnel
// thread by it). Best effort.
void set_current_thread_name(const char* name);

}  // namespace velkar::os
