#pragma once
// The tunnel thread's loop: forwarding passes, the timer tick (at most every
// 250 ms) with the three failback rules, the heartbeat rule and the real-time
// rule (RealtimeGovernor), status publication, and idle waits that last until
// the next of those is due. While a game flow is steady, a wait ends a moment
// before its next packet is due and the thread waits for it awake, with the
// cipher warm (src/tunnel/arrival_forecast.hpp).
#include <atomic>
#include <optional>
#include <string>

#include "tunnel/data_path_ports.hpp"
#include "tunnel/tunnel_link.hpp"
#include "tunnel/tunnel_run.hpp"

namespace velkar {

struct LoopContext {
  TunnelLink& link;
  IdleWaiter& waiter;
  const TunnelStartRequest& request;
  const TunnelDeps& deps;
  const TunnelControl& control;
  const std::atomic<bool>& learner_failed;
};

// Absent: the user stopped the connection. Otherwise the failback message.
std::optional<std::string> run_forwarding_loop(const LoopContext& context);

}  // namespace velkar
