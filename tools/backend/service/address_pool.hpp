#pragma once
// Tunnel addresses of one node: the subnet's first host belongs to the relay,
// clients get the lowest free host after it (never the network or broadcast address).
#include <cstdint>
#include <optional>
#include <set>

#include "service/nodes.hpp"

namespace velkar::backend {

std::optional<std::uint32_t> pick_tunnel_address(const Ipv4Net& subnet, const std::set<std::uint32_t>& in_use);

}  // namespace velkar::backend
