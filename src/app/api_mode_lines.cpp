/*
 * Formats records and failure texts into single lines and returns them as strings, leaving the
 * printing to the caller. Backend strings pass through console_field on the way in, while numbers
 * and flags are formatted directly; a new text field needs the same treatment.
 */
#include "app/api_mode_lines.hpp"

#include <fmt/format.h>

#include "util/display_text.hpp"

namespace velkar {

std::string api_check_ok_line(const UserInfo& user, std::size_t nodes) {
  // The hours are worked out from balance_secs, not read from user.balance_hours, so both figures
  // on the line agree: 5400 seconds print as 1.50.
  return fmt::format("API_CHECK_OK user={} balance_secs={} balance_hours={:.2f} nodes={}",
                     console_field(user.display_name), user.balance_secs,
                     static_cast<double>(user.balance_secs) / 3600.0, nodes);
}

std::optional<std::string> nodes_capped_line(const BootstrapResponse& boot) {
  // Equal counts mean that nothing was dropped.
  if (boot.nodes_in_reply <= boot.nodes.size()) return std::nullopt;
  return fmt::format("API_CHECK_NODES_CAPPED kept={} listed={}", boot.nodes.size(), boot.nodes_in_reply);
}

std::string redeem_ok_line(const UserInfo& user) {
  return fmt::format("REDEEM_OK user={} balance_secs={}", console_field(user.display_name), user.balance_secs);
}

// Only the two ids are escaped here, so pass the resolved endpoint and address, not the raw
// strings held in started.
std::string session_start_ok_line(const StartSessionResp& started, std::string_view endpoint,
                                  std::string_view tunnel_ip, std::uint32_t mtu) {
  return fmt::format("SESSION_START_OK session={} node={} endpoint={} tunnel_ip={} mtu={}",
                     console_field(started.session_id), console_field(started.node_id), endpoint, tunnel_ip, mtu);
}

std::string heartbeat_ok_line(const HeartbeatResp& beat) {
  return fmt::format("HEARTBEAT_OK ok={} continue={} balance_secs={}", beat.ok, beat.continue_session,
                     beat.balance_secs);
}

std::string session_stop_ok_line(const StopSessionResp& stop, float ram_mib) {
  return fmt::format("SESSION_STOP_OK ok={} billed_secs={} balance_secs={} ram_mb={:.2f}", stop.ok,
                     stop.total_billed_secs, stop.balance_secs, ram_mib);
}

// The keyword goes in unescaped and should be a fixed word.
std::string failure_line(std::string_view keyword, std::string_view text) {
  // Room for a diagnostic around an error body the API client already cut.
  return fmt::format("{}: {}", keyword, console_field(text, 2 * kConsoleTextChars));
}

}  // namespace velkar
