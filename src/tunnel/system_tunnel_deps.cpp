#include <chrono>

#include "platform/os.hpp"
#include "platform/process_id.hpp"
#include "platform/relay_socket.hpp"
#include "platform/tunnel_system.hpp"
#include "platform/tunnel_waiter.hpp"
#include "tunnel/tunnel_run.hpp"

namespace velkar {

TunnelDeps system_tunnel_deps() {
  TunnelDeps deps;
  deps.open_adapter = os::open_tun_adapter;
  deps.make_route_table = os::make_route_table;
  deps.open_relay = os::open_relay_socket;
  deps.make_wake = os::create_wake_signal;
  deps.make_waiter = os::create_idle_waiter;
  deps.make_engine = [](const wg::EngineConfig& config) {
    return wg::create_engine(config, wg::EngineEnvironment{
                                         .clock = [] { return std::chrono::steady_clock::now().time_since_epoch(); },
                                         .wall_clock = [] { return std::chrono::system_clock::now(); },
                                         .random = [](std::span<std::uint8_t> out) { return os::random_bytes(out).has_value(); },
                                     });
  };
  deps.now = [] { return std::chrono::steady_clock::now().time_since_epoch(); };
  deps.local_index = [] {
    const auto wall = std::chrono::system_clock::now().time_since_epoch();
    return make_local_index(std::chrono::duration_cast<std::chrono::nanoseconds>(wall).count(),
                            os::current_process_id());
  };
  deps.player_log_path = [](const GameProfile& profile) { return player_log_path(profile); };
  deps.run_learner = run_route_learner;
  deps.start_heartbeat = start_heartbeat;
  return deps;
}

// Kept beside the system wiring so that code built on run_tunnel with its own
// deps does not pull in the whole platform.
TunnelHandle start_tunnel(TunnelStartRequest request) { return start_tunnel(std::move(request), system_tunnel_deps()); }

}  // namespace velkar
