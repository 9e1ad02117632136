#include "tunnel/route_table.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "util/text.hpp"

namespace velkar {

std::uint32_t choose_tunnel_mtu(std::uint32_t wireguard_mtu, std::uint32_t profile_mtu) {
  return std::max(kLowestTunnelMtu, std::min(wireguard_mtu, profile_mtu));
}

std::string route_error_text(std::string_view call, const RouteRow& row, std::int64_t code) {
  if (row.kind == RouteKind::Bypass) {
    return fmt::format("{} bypass {}/32 failed (err {})", call, format_ipv4(row.destination.address), code);
  }
  return fmt::format("{} for {} failed (err {})", call, format_cidr(row.destination), code);
}

}  // namespace velkar
