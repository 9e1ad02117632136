#pragma once
// The tunnel helper's work (velkar-tunnel-helper): one tunnel for the parent
// that started it, from the one request the parent sends, with the helper's
// limits (confined_route_table.hpp). It reports the status as it changes and
// ends the tunnel cleanly (routes restored, billed session ended) when the
// parent asks, when the parent's end of the channel closes, or on a stop
// signal (which is also what the parent's death sends).
#include <atomic>

#include "platform/tunnel_helper.hpp"
#include "tunnel/tunnel_run.hpp"

namespace velkar {

struct HelperServerDeps {
  std::function<TunnelHandle(TunnelStartRequest, TunnelDeps)> start_tunnel;
  std::function<TunnelDeps()> tunnel_deps;
  // Sleeps up to the given time; a stop signal or wake() cuts it short.
  std::function<void(std::chrono::milliseconds)> wait;
  std::function<void()> wake;
};

HelperServerDeps system_helper_server_deps();

// Exit status: 0 after a tunnel ran and ended, 1 when the request was refused
// (the reason went to the parent as a failback status) or never came.
int serve_tunnel_request(os::HelperChannel& parent, const std::atomic<bool>& stop_signal,
                         const HelperServerDeps& deps);

}  // namespace velkar
