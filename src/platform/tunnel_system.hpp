#pragma once
// The system's tunnel adapter and route table (WinTun + IP Helper on Windows,
// /dev/net/tun + rtnetlink on Linux), behind the ports of src/tunnel/.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "tunnel/route_table.hpp"
#include "tunnel/tun_adapter.hpp"

namespace velkar::os {

// Matches TunAdapterFactory. Windows: load_wintun(library) then create_adapter;
// Linux: opens /dev/net/tun ("open /dev/net/tun failed (errno {})", "TUNSETIFF
// failed (errno {}; requires root or CAP_NET_ADMIN)"), the path is not used.
std::expected<std::unique_ptr<TunAdapter>, std::string> open_tun_adapter(const std::filesystem::path& library);

// Linux: the routing-protocol number (rtm_protocol) every route this program adds
// carries; `ip route` shows it as "proto 158". The kernel's own numbers end at 4
// (RTPROT_STATIC) and the routing daemons' named ones (/etc/iproute2/rt_protos)
// are elsewhere, so a route with this mark was made by this program: the table
// finds and deletes only routes that carry it, never one a user or another
// daemon made, however exactly it matches.
inline constexpr std::uint8_t kLinuxRouteProtocol = 158;

// Never fails: unavailable system calls are reported by the call that needs them.
std::shared_ptr<RouteTable> make_route_table();

}  // namespace velkar::os
