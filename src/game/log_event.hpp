#pragma once
// The three kinds of network lines in the game's Player.log the program relies
// on, and their debugging form.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace velkar {

struct ServerResolved {
  std::string role;
  std::string hostname;
  std::uint32_t primary_ip = 0;  // host byte order, as parse_ipv4 gives it
  std::optional<std::uint32_t> fallback_ip;
  bool operator==(const ServerResolved&) const = default;
};

struct ServerPing {
  std::string role;
  std::uint32_t ip = 0;
  std::uint32_t ping_ms = 0;
  bool operator==(const ServerPing&) const = default;
};

struct PeerConnecting {
  std::string role;
  std::uint32_t ip = 0;
  std::uint16_t port = 0;
  bool operator==(const PeerConnecting&) const = default;
};

using LogEvent = std::variant<ServerResolved, ServerPing, PeerConnecting>;

// e.g. ServerPing { role: "R", ip: 1.2.3.4, ping_ms: 57 }
std::string format_log_event(const LogEvent& event);

}  // namespace velkar
