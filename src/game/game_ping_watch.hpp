#pragma once
// A log follower that keeps the game's pings apart by path while it hands every
// event on, for as long as it lives.
#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

#include "game/game_ping_tracker.hpp"
#include "game/log_follower.hpp"
#include "tunnel/tunnel_status.hpp"

namespace velkar {

// Whether the game wrote the log within kGamePingSpan: only then are the lines
// already in it the player's direct pings of a few minutes ago.
bool log_is_recent(const std::filesystem::path& path);

class GamePingWatch {
 public:
  // Reads what the log holds now (the last 32 KiB) before it returns, counting
  // its pings as direct when the log is recent, so that a tunnel started next
  // carries none of them; then follows the log on a thread of its own, each
  // ping counted by the state of `status` when its line is read. `also` gets
  // every event, backlog included.
  GamePingWatch(std::filesystem::path path, std::shared_ptr<SharedGamePings> pings,
                std::shared_ptr<const TunnelStatus> status, LogEventHandler also = {});
  ~GamePingWatch();
  GamePingWatch(const GamePingWatch&) = delete;
  GamePingWatch& operator=(const GamePingWatch&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace velkar
