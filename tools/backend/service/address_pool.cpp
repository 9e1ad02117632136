#include "service/address_pool.hpp"

namespace velkar::backend {

std::optional<std::uint32_t> pick_tunnel_address(const Ipv4Net& subnet, const std::set<std::uint32_t>& in_use) {
  // 64 bits wide because a /0 has 2^32 addresses.
  std::uint64_t size = std::uint64_t{1} << (32 - subnet.prefix);
  if (size < 4) return std::nullopt;
  std::uint32_t first_client = subnet.network + 2;
  std::uint32_t broadcast = static_cast<std::uint32_t>(subnet.network + size - 1);
  for (std::uint32_t a = first_client; a < broadcast; ++a) {
    if (!in_use.contains(a)) return a;
  }
  return std::nullopt;
}

}  // namespace velkar::backend
