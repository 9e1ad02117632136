#pragma once
#include <string>

#include "tunnel/tunnel_status.hpp"

namespace velkar {

// "[state] message | routes=N (+L log) | TX=…KB RX=…KB | RAM=…MB" (no line feed).
std::string format_connect_status_line(const TunnelStatusView& status, float working_set_mib);

}  // namespace velkar
