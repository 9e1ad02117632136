#pragma once
// While a tunnel runs, the game servers the game's log names are routed through
// the tunnel one address at a time, unless a rule keeps them on the normal path.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "game/log_event.hpp"
#include "game/profile.hpp"
#include "tunnel/data_path_ports.hpp"
#include "tunnel/route_guard.hpp"
#include "tunnel/tunnel_status.hpp"

namespace velkar {

struct RouteLearner {
  std::filesystem::path log_path;
  GameProfile profile;  // own copy
  std::string region;   // the chosen region's key
  std::shared_ptr<TunnelStatus> status;
  std::shared_ptr<RouteGuard> routes;
  std::shared_ptr<std::atomic<bool>> stop;
  std::optional<std::uint32_t> relay;
  // Called on the learner's thread when a failure ends it; may be empty.
  std::function<void()> on_failure;
  // Signalled after stop is set, to end the follower's wait at once; may be empty.
  std::shared_ptr<WakeSignal> stop_wake;
};

// The decision rules for one resolved server (address in host byte order).
bool should_route(const RouteLearner& learner, std::uint32_t address, std::string_view hostname);

// One resolved server: routed (a /32 in the registry) when should_route accepts it.
// Counters change only when this call created the route. Failures are silent.
void learn_server(const RouteLearner& learner, std::uint32_t address, std::string_view hostname);

// One event from the log: every kind updates the displayed game server; a
// resolved server's primary address goes to learn_server.
void handle_learner_event(const RouteLearner& learner, const LogEvent& event);

// The learner thread's body: follows the log from its end until stop is set.
// Never throws: anything thrown while following ends it early, after the route
// registry's lock was released (and poisoned), and is reported through on_failure.
void run_route_learner(const RouteLearner& learner);

}  // namespace velkar
