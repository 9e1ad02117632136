#pragma once
// The result and failure lines of "--api-check" and "--simulate-session". Every
// text that came from the backend goes through console_field, so no reply can
// end a line early, forge another one, or drive the terminal.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "api_client/api_records.hpp"

namespace velkar {

// "API_CHECK_OK user=… balance_secs=… balance_hours=…:.2 nodes=…"
std::string api_check_ok_line(const UserInfo& user, std::size_t nodes);
// "API_CHECK_NODES_CAPPED kept=… listed=…" when the reply listed more nodes
// than are taken from one reply; nothing otherwise.
std::optional<std::string> nodes_capped_line(const BootstrapResponse& boot);
// "REDEEM_OK user=… balance_secs=…"
std::string redeem_ok_line(const UserInfo& user);
// "SESSION_START_OK session=… node=… endpoint=… tunnel_ip=… mtu=…"; the
// endpoint and address are the client's own formatting of the resolved values.
std::string session_start_ok_line(const StartSessionResp& started, std::string_view endpoint,
                                  std::string_view tunnel_ip, std::uint32_t mtu);
std::string heartbeat_ok_line(const HeartbeatResp& beat);
std::string session_stop_ok_line(const StopSessionResp& stop, float ram_mib);

// "KEYWORD: text", the text cut and escaped: a failure stays one line however
// long or strange the backend's error body was.
std::string failure_line(std::string_view keyword, std::string_view text);

}  // namespace velkar
