/*
 * Builds the one-line tunnel status from a status view and a memory figure; only the message
 * passes through console_field, since free text could otherwise break the line.
 */
#include "app/connect_status_line.hpp"

#include <fmt/format.h>

#include "util/display_text.hpp"

namespace velkar {

std::string format_connect_status_line(const TunnelStatusView& status, float working_set_mib) {
  return fmt::format("[{}] {} | routes={} (+{} log) | TX={}KB RX={}KB | RAM={:.1f}MB",
                     connection_state_name(status.state), console_field(status.message), status.route_count,
                     status.learned_routes,
                     status.tx_bytes / 1024, status.rx_bytes / 1024, working_set_mib);
}

}  // namespace velkar
