#pragma once
// The one status record of a connection, shared by the tunnel thread, the route
// learner, the heartbeat thread and whoever displays it (window or console).
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "game/log_event.hpp"

namespace velkar {

enum class ConnectionState : std::uint8_t { Disconnected = 0, Connecting = 1, Connected = 2, Failback = 3 };

// "Disconnected", "Connecting", "Connected", "Failback".
std::string_view connection_state_name(ConnectionState state);

inline constexpr std::string_view kStatusReadyMessage = "พร้อมเชื่อมต่อ";

// Fields are read and written only under `mutex`, and only for copies and
// assignments. Lock order: a holder of the RouteGuard lock may take this lock,
// never the reverse.
struct TunnelStatus {
  mutable std::mutex mutex;
  ConnectionState state = ConnectionState::Disconnected;
  std::string message{kStatusReadyMessage};
  std::string game_server = "-";
  std::string node_label = "Auto";
  std::optional<std::uint32_t> game_ping_ms;
  std::uint64_t route_count = 0;
  std::uint64_t learned_routes = 0;
  std::uint64_t tx_bytes = 0;
  std::uint64_t rx_bytes = 0;
  std::uint64_t connected_secs = 0;
  std::optional<std::int64_t> balance_secs;
};

// A copy of the displayed fields, taken under the lock.
struct TunnelStatusView {
  ConnectionState state = ConnectionState::Disconnected;
  std::string message;
  std::string game_server;
  std::string node_label;
  std::optional<std::uint32_t> game_ping_ms;
  std::uint64_t route_count = 0;
  std::uint64_t learned_routes = 0;
  std::uint64_t tx_bytes = 0;
  std::uint64_t rx_bytes = 0;
  std::uint64_t connected_secs = 0;
  std::optional<std::int64_t> balance_secs;
};

TunnelStatusView snapshot(const TunnelStatus& status);

// The game-server fields of the status from one log event; the caller holds the
// status lock.
void apply_to_status(const LogEvent& event, std::string& game_server, std::optional<std::uint32_t>& game_ping_ms);

// Takes the status lock for the update.
void apply_to_status(const LogEvent& event, TunnelStatus& status);

}  // namespace velkar
