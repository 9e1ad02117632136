/*
 * Decides from a packet's own header bytes whether it passes: the version first, then, with the
 * filter enforced, the protocol and a UDP packet's destination port.
 */
#include "tunnel/l4_filter.hpp"

#include <algorithm>

#include "net/ipv4.hpp"

namespace velkar {
namespace {

constexpr std::uint8_t kProtocolIcmp = 1;
constexpr std::uint8_t kProtocolUdp = 17;
constexpr std::size_t kMinIpv4Header = 20;
constexpr std::size_t kUdpHeader = 8;

bool udp_port_allowed(const std::vector<PortRange>& ranges, std::span<const std::uint8_t> packet) {
  if (ranges.empty()) return true;
  // The low four bits count 32-bit words: 0x45 gives 5 * 4 = 20 bytes, 0x46 gives 24.
  const std::size_t header_length = static_cast<std::size_t>(packet[0] & 0x0F) * 4;
  if (header_length < kMinIpv4Header || packet.size() < header_length + kUdpHeader) return false;
  // High byte first: 0x1F, 0x90 gives 31 * 256 + 144 = 8080.
  const auto port = static_cast<std::uint16_t>((packet[header_length + 2] << 8) | packet[header_length + 3]);
  return std::ranges::any_of(ranges, [port](const PortRange& r) { return r.low <= port && port <= r.high; });
}

}  // namespace

bool passes_l4_filter(const L4Filter& filter, std::span<const std::uint8_t> packet) {
  // Ensures bytes 0 and 9 can be read below.
  if (packet.size() < kMinIpv4Header) return false;
  if ((packet[0] >> 4) != 4) return false;  // IPv6 is never tunnelled
  if (!filter.enforce) return true;
  switch (packet[9]) {
    case kProtocolIcmp:
      return true;
    case kProtocolUdp:
      return udp_port_allowed(filter.port_ranges, packet);
    default:
      return false;
  }
}

}  // namespace velkar
