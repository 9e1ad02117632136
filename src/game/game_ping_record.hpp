#pragma once
// The game's own pings to its servers, kept apart by the path they took (the
// player's direct route or the relay), so that the relay is judged against the
// player's direct route to the same server, in the game's own figures.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <vector>

namespace velkar {

using GamePingClock = std::chrono::steady_clock;

enum class GamePath : std::uint8_t { Direct, Relay };

// A median of 20 pings still stands when 9 of them are spikes (a download, a
// Wi-Fi hiccup), and at the game's pace of one ping every second or two it is
// reached within the first minute on each path. Fewer make a single bad second
// decide the verdict, and a verdict the player acts on (changing nodes) must not
// rest on that.
inline constexpr std::size_t kEnoughGamePings = 20;
// The last few minutes of each path: the route's state now, not an evening's average.
inline constexpr auto kGamePingSpan = std::chrono::minutes(5);
// Bounds of the record: the log is outside input and may name any number of
// servers at any pace.
inline constexpr std::size_t kMaxPingsPerPath = 256;
inline constexpr std::size_t kMaxGameServers = 16;

struct GamePathFigures {
  std::size_t samples = 0;
  float median_ms = 0;
  // Mean change between consecutive pings, as the node ranking measures jitter.
  float jitter_ms = 0;
};

// The same server seen both ways, each with enough pings.
struct DirectGain {
  std::uint32_t server = 0;  // host byte order
  GamePathFigures direct;
  GamePathFigures relay;
  // Whole milliseconds the relay saves; negative when it costs.
  int ping_gain_ms() const;
  // Tenths of a millisecond of jitter the relay saves; negative when it adds.
  int jitter_gain_tenths() const;
};

// Why there is no comparison: the pings of the server the game uses now (none
// when the log has named no server).
struct GainGap {
  std::optional<std::uint32_t> server;
  std::size_t direct_samples = 0;
  std::size_t relay_samples = 0;
};

using GainResult = std::expected<DirectGain, GainGap>;

// Not thread-safe: its owner locks.
class GamePingRecord {
 public:
  void add(std::uint32_t server, GamePath path, std::uint32_t ping_ms, GamePingClock::time_point at);
  // The server the game pinged last, whichever path it took (or none).
  void note_current(std::uint32_t server, GamePingClock::time_point at);
  void clear_path(GamePath path);

  std::optional<std::uint32_t> current_server() const { return current_; }
  GamePathFigures figures(std::uint32_t server, GamePath path) const;
  // The current server, compared when both paths have kEnoughGamePings.
  GainResult compare() const;

 private:
  struct Sample {
    GamePingClock::time_point at;
    std::uint32_t ms = 0;
  };
  struct ServerPings {
    std::uint32_t server = 0;
    GamePingClock::time_point last_seen;
    std::deque<Sample> direct;
    std::deque<Sample> relay;
  };

  ServerPings& entry(std::uint32_t server, GamePingClock::time_point at);
  const ServerPings* find(std::uint32_t server) const;

  std::vector<ServerPings> servers_;
  std::optional<std::uint32_t> current_;
};

}  // namespace velkar
