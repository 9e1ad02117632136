#pragma once
// Which path each of the game's pings took, told from the connection's state at
// the moment its line was read.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "game/game_ping_record.hpp"
#include "game/log_event.hpp"
#include "net/ipv4.hpp"
#include "tunnel/tunnel_status.hpp"

namespace velkar {

// The game reports a ping after measuring it, so the first pings read after the
// path changed may have been measured partly on the old one.
inline constexpr auto kGamePathSettle = std::chrono::seconds(3);
// The log is outside input: a "ping" beyond this is no round trip a game plays
// on, and one such figure would swamp the jitter.
inline constexpr std::uint32_t kMaxGamePingMs = 10000;

class GamePingTracker {
 public:
  // A line the log held before this program first read it: no tunnel of this
  // program carried it.
  void observe_backlog(const LogEvent& event, GamePingClock::time_point now);
  // A line read while the connection was in `state`.
  void observe(const LogEvent& event, ConnectionState state, GamePingClock::time_point now);
  // What the tunnel being started carries into the relay: its region's subnets.
  // Other servers reach the relay only once learned from the log, which this
  // side cannot see, so their pings while connected count on neither path.
  void set_tunnel_subnets(std::vector<Cidr> subnets) { tunnel_subnets_ = std::move(subnets); }

  GainResult compare() const { return record_.compare(); }
  // The current server's direct figures, once there are enough of them.
  std::optional<GamePathFigures> direct_figures() const;

 private:
  enum class Phase : std::uint8_t { Direct, Changing, Relay };
  std::optional<GamePath> path_of(std::uint32_t server) const;

  GamePingRecord record_;
  std::vector<Cidr> tunnel_subnets_;
  Phase phase_ = Phase::Direct;
  std::optional<GamePingClock::time_point> phase_since_;
};

// The tracker shared by a log follower's thread and whoever shows its figures.
class SharedGamePings {
 public:
  void observe_backlog(const LogEvent& event, GamePingClock::time_point now);
  void observe(const LogEvent& event, ConnectionState state, GamePingClock::time_point now);
  void set_tunnel_subnets(std::vector<Cidr> subnets);
  GainResult compare() const;
  std::optional<GamePathFigures> direct_figures() const;

 private:
  mutable std::mutex mutex_;
  GamePingTracker tracker_;
};

}  // namespace velkar
