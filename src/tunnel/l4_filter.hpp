#pragma once
// Which packets taken from the adapter may enter the tunnel: IPv4 only, and with
// the filter on only ICMP and UDP to the region's game ports.
#include <cstdint>
#include <span>
#include <vector>

#include "net/ipv4.hpp"

namespace velkar {

struct L4Filter {
  std::vector<PortRange> port_ranges;  // empty: every UDP port passes
  bool enforce = true;
};

bool passes_l4_filter(const L4Filter& filter, std::span<const std::uint8_t> packet);

}  // namespace velkar
