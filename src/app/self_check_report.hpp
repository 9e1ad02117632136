#pragma once
// The lines of the self-check report, from the launch context and the live
// measurements taken by the mode.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/launch_context.hpp"
#include "game/log_event.hpp"

namespace velkar {

struct SelfCheckFacts {
  bool windows = true;   // names the WinTun DLL; else the TUN device
  bool elevated = false;
  bool driver_found = false;  // wintun_path / the TUN device exists
  std::optional<std::filesystem::path> log_path;  // none: USERPROFILE not set
  bool log_exists = false;
  std::optional<LogEvent> last_event;
  std::optional<std::string> eu_probe;                // the probe address, when it reads
  std::optional<std::uint32_t> eu_rtt_ms;             // its echo's round trip
  float working_set_mib = 0;
};

inline constexpr const char* kTunDevicePath = "/dev/net/tun";

std::vector<std::string> self_check_lines(const LaunchContext& ctx, const SelfCheckFacts& facts);

}  // namespace velkar
