#pragma once
// One billing heartbeat, run on a thread of its own that nobody waits for.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "tunnel/data_path_ports.hpp"
#include "tunnel/session_billing.hpp"
#include "tunnel/tunnel_status.hpp"

namespace velkar {

inline constexpr auto kHeartbeatPeriod = std::chrono::seconds(30);

// Copied when the heartbeat is started.
struct HeartbeatJob {
  std::shared_ptr<const SessionBilling> api;
  std::string session_id;
  std::uint64_t tx_bytes = 0;
  std::uint64_t rx_bytes = 0;
  std::shared_ptr<TunnelStatus> status;
  std::shared_ptr<std::atomic<bool>> credit_exhausted;
  std::shared_ptr<std::atomic<bool>> heartbeat_in_flight;
  // Wakes the tunnel thread's idle wait so a used-up credit ends it at once.
  std::shared_ptr<WakeSignal> wake;
};

// The heartbeat itself: publishes the balance, raises credit_exhausted when the
// backend says stop, ignores failures (thrown ones too), and finally clears
// heartbeat_in_flight.
void run_heartbeat(const HeartbeatJob& job);

// run_heartbeat on a new detached thread (heartbeat_in_flight is already set).
void start_heartbeat(HeartbeatJob job);

}  // namespace velkar
