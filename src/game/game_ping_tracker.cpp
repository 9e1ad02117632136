/*
 * Sorts the game's ping events by the path they took and feeds them to a record that compares the
 * paths. A live event first updates a phase drawn from the connection state; that phase, the time
 * it began and the tunnel's subnets then settle whether the ping counts as direct, as relay or not
 * at all. Backlog events bypass the phase and count as direct. SharedGamePings puts the same calls
 * behind one mutex, so that a thread feeding events and another asking for figures can share a
 * tracker.
 */
#include "game/game_ping_tracker.hpp"

#include <algorithm>
#include <variant>

namespace velkar {

void GamePingTracker::observe_backlog(const LogEvent& event, GamePingClock::time_point now) {
  const auto* ping = std::get_if<ServerPing>(&event);
  if (ping == nullptr || ping->ping_ms > kMaxGamePingMs) return;
  record_.note_current(ping->ip, now);
  record_.add(ping->ip, GamePath::Direct, ping->ping_ms, now);
}

void GamePingTracker::observe(const LogEvent& event, ConnectionState state, GamePingClock::time_point now) {
  // Every state other than Connecting and Connected counts as direct.
  Phase phase = Phase::Direct;
  if (state == ConnectionState::Connecting) phase = Phase::Changing;
  if (state == ConnectionState::Connected) phase = Phase::Relay;
  // Runs before the event's kind is looked at, so an event of any kind can move the phase. The
  // settling time therefore starts at the first event read in the new state.
  if (phase != phase_) {
    phase_ = phase;
    phase_since_ = now;
    // Each connection is judged on its own: the last one may have used another node.
    if (phase == Phase::Relay) record_.clear_path(GamePath::Relay);
  }
  const auto* ping = std::get_if<ServerPing>(&event);
  if (ping == nullptr || ping->ping_ms > kMaxGamePingMs) return;
  // Noted before the path is decided, so the current server stays up to date even when the ping
  // itself is dropped below.
  record_.note_current(ping->ip, now);
  const auto path = path_of(ping->ip);
  // With a phase begun at 10 s, a ping read at 12.9 s is dropped and one at 13 s counts. Until the
  // first phase change phase_since_ is empty and nothing has to settle.
  if (!path || (phase_since_ && now - *phase_since_ < kGamePathSettle)) return;
  record_.add(ping->ip, *path, ping->ping_ms, now);
}

std::optional<GamePath> GamePingTracker::path_of(std::uint32_t server) const {
  switch (phase_) {
    case Phase::Direct:
      return GamePath::Direct;
    case Phase::Relay:
      // With no subnets set this matches nothing, so no ping counts as relay.
      if (std::ranges::any_of(tunnel_subnets_, [&](const Cidr& subnet) { return cidr_contains(subnet, server); })) {
        return GamePath::Relay;
      }
      return std::nullopt;
    case Phase::Changing:
      break;
  }
  return std::nullopt;
}

std::optional<GamePathFigures> GamePingTracker::direct_figures() const {
  const auto server = record_.current_server();
  if (!server) return std::nullopt;
  GamePathFigures figures = record_.figures(*server, GamePath::Direct);
  if (figures.samples < kEnoughGamePings) return std::nullopt;
  return figures;
}

void SharedGamePings::observe_backlog(const LogEvent& event, GamePingClock::time_point now) {
  std::lock_guard lock(mutex_);
  tracker_.observe_backlog(event, now);
}

void SharedGamePings::observe(const LogEvent& event, ConnectionState state, GamePingClock::time_point now) {
  std::lock_guard lock(mutex_);
  tracker_.observe(event, state, now);
}

void SharedGamePings::set_tunnel_subnets(std::vector<Cidr> subnets) {
  std::lock_guard lock(mutex_);
  tracker_.set_tunnel_subnets(std::move(subnets));
}

GainResult SharedGamePings::compare() const {
  std::lock_guard lock(mutex_);
  return tracker_.compare();
}

std::optional<GamePathFigures> SharedGamePings::direct_figures() const {
  std::lock_guard lock(mutex_);
  return tracker_.direct_figures();
}

}  // namespace velkar
