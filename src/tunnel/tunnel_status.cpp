/*
 * Turns log events into the displayed server text and ping, and copies the shared status out for
 * display. The overload taking a TunnelStatus locks its mutex and hands the bare fields to the
 * other, which takes no lock; a thread already holding the mutex must call that one, as std::mutex
 * cannot be locked twice.
 */
#include "tunnel/tunnel_status.hpp"

#include <fmt/format.h>

#include "net/ipv4.hpp"

namespace velkar {
namespace {

struct StatusWriter {
  std::string& game_server;
  std::optional<std::uint32_t>& game_ping_ms;
  // Leaves the ping alone, so an earlier value stays until the next ServerPing.
  void operator()(const ServerResolved& e) const {
    game_server = fmt::format("{} ({})", format_ipv4(e.primary_ip), e.role);
  }
  void operator()(const ServerPing& e) const {
    game_server = fmt::format("{} ({})", format_ipv4(e.ip), e.role);
    game_ping_ms = e.ping_ms;
  }
  void operator()(const PeerConnecting& e) const {
    game_server = fmt::format("{}:{} ({})", format_ipv4(e.ip), e.port, e.role);
  }
};

}  // namespace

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
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "Disconnected";
}

TunnelStatusView snapshot(const TunnelStatus& status) {
  std::lock_guard lock(status.mutex);
  // Filled by position: the order must follow TunnelStatusView, and swapped neighbours of one type
  // would still compile.
  return TunnelStatusView{status.state,          status.message,        status.game_server,
                          status.node_label,     status.game_ping_ms,   status.route_count,
                          status.learned_routes, status.tx_bytes,       status.rx_bytes,
                          status.connected_secs, status.balance_secs};
}

void apply_to_status(const LogEvent& event, std::string& game_server, std::optional<std::uint32_t>& game_ping_ms) {
  std::visit(StatusWriter{game_server, game_ping_ms}, event);
}

void apply_to_status(const LogEvent& event, TunnelStatus& status) {
  std::lock_guard lock(status.mutex);
  apply_to_status(event, status.game_server, status.game_ping_ms);
}

}  // namespace velkar
