#pragma once
// The console tunnel mode with its outside world made replaceable for tests.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

#include "app/launch_context.hpp"
#include "app/modes.hpp"
#include "tunnel/tunnel_run.hpp"

namespace velkar {

struct ConnectModeDeps {
  std::function<bool()> is_elevated;
  // Clears the stop flag, then registers the handler; gives the flag.
  std::function<std::atomic<bool>&()> install_stop_handler;
  std::function<TunnelHandle(TunnelStartRequest)> start_tunnel;
  // After the tunnel's end: releases a handler that holds the process open.
  std::function<void()> stop_finished;
  std::function<float()> working_set_mib;
  // Sleeps up to the given time; a stop or the tunnel's end (wake) cuts it short.
  std::function<void(std::chrono::milliseconds)> wait;
  std::function<void()> wake;
  // The game's Player.log, whose pings the session is judged by; empty or
  // absent: no judgement.
  std::function<std::optional<std::filesystem::path>(const GameProfile&)> player_log = {};
};

ConnectModeDeps system_connect_mode_deps();

int run_connect_mode(const LaunchContext& ctx, const Words& words, const ConnectModeDeps& deps);

}  // namespace velkar
