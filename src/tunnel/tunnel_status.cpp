#include "tunnel/tunnel_status.hpp"

namespace velkar {

std::string_view connection_state_name(ConnectionState state) {
  switch (state) {
    case ConnectionState::Disconnected:
      return "Disconnected";
    case ConnectionState::Connecting:
      return "Connecting";
    case ConnectionState::Connected:
      return "Connected";
    case ConnectionState::Failback:
      return "Failback";
  }
  return "Disconnected";
}

TunnelStatusView snapshot(const TunnelStatus& status) {
  std::lock_guard lock(status.mutex);
  return TunnelStatusView{status.state,          status.message,        status.game_server,
                          status.node_label,     status.game_ping_ms,   status.route_count,
                          status.learned_routes, status.tx_bytes,       status.rx_bytes,
                          status.connected_secs, status.balance_secs};
}

}  // namespace velkar
