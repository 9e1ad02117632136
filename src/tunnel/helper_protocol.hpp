#pragma once
// What passes between a program without the network capability and the tunnel
// helper that holds it (Linux): one request down, status lines up, each one line
// of JSON. The helper trusts nothing in a request: parse_helper_request checks
// everything a tunnel will act on.
//
//   parent -> helper  {"wg": {...}, "profile": {...}, "region": "eu",
//                      "enforce_l4_filter": true, "session": {...} or absent}
//                     "stop"            (or the end of the stream: the same)
//   helper -> parent  {"status": {...}} each time it changes, at most 4 a second
//                     {"finished": true} once the tunnel has ended and cleaned up
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "config/wg_config.hpp"
#include "game/profile.hpp"
#include "tunnel/tunnel_status.hpp"

namespace velkar {

struct TunnelStartRequest;

// No line either way is longer; a longer one ends the exchange.
inline constexpr std::size_t kHelperLineLimit = 256 * 1024;
inline constexpr std::string_view kHelperStopLine = "stop";

// Where the helper reaches the backend to keep the billed session alive and end it.
struct HelperSession {
  std::string api_base_url;
  std::string auth_token;
  std::string session_id;
  std::string node_label;
};

struct HelperRequest {
  WgConfig wg;
  GameProfile profile;
  std::string region;
  bool enforce_l4_filter = true;
  std::optional<HelperSession> session;
};

// Fails when the request's billed session cannot be handed over (its billing
// does not go through the backend API).
std::expected<std::string, std::string> format_helper_request(const TunnelStartRequest& request);
std::expected<HelperRequest, std::string> parse_helper_request(std::string_view line);

std::string format_helper_status(const TunnelStatusView& status);
inline constexpr std::string_view kHelperFinishedLine = R"({"finished":true})";

enum class HelperLine : std::uint8_t { Status, Finished, Unknown };
// A status line updates the fields the tunnel owns (not the game server and
// ping, which the window's own log reader keeps).
HelperLine apply_helper_line(std::string_view line, TunnelStatus& status);

}  // namespace velkar
