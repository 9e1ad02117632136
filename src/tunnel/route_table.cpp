/*
 * Picks the tunnel MTU: 1420 and 1200 give 1280, the floor being applied last.
 */
#include "tunnel/route_table.hpp"

#include <algorithm>

namespace velkar {

std::uint32_t choose_tunnel_mtu(std::uint32_t wireguard_mtu, std::uint32_t profile_mtu) {
  return std::max(kLowestTunnelMtu, std::min(wireguard_mtu, profile_mtu));
}

}  // namespace velkar
