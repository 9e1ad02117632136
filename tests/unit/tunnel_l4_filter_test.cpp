/*
 * Builds small packets by hand and checks which of them the tunnel's packet filter lets through.
 * One table pairs a port list, the enforce switch and a packet with the expected answer, and a
 * single loop puts each row to passes_l4_filter. The rows show that IP version and minimum length
 * count even with enforcement off, while protocol and port matter only when it is on.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "net/ipv4.hpp"
#include "tunnel/l4_filter.hpp"

namespace velkar {
namespace {

// An IPv4 packet with the given header length, protocol and destination port
// (when the total length leaves room for it).
std::vector<std::uint8_t> ipv4_packet(std::uint8_t protocol, std::uint16_t dst_port, std::size_t header_length = 20,
                                      std::size_t total = 48) {
  std::vector<std::uint8_t> p(total, 0);
  p[0] = static_cast<std::uint8_t>(0x40 | (header_length / 4));
  p[9] = protocol;
  // The destination port is bytes 2 and 3 of the UDP header, high byte first: 36005 is 0x8CA5, so
  // after a 20-byte header p[22] is 0x8C and p[23] is 0xA5. A 25-byte packet still gets its port,
  // so its refusal comes from the incomplete 8-byte UDP header.
  if (total >= header_length + 4) {
    p[header_length + 2] = static_cast<std::uint8_t>(dst_port >> 8);
    p[header_length + 3] = static_cast<std::uint8_t>(dst_port & 0xFF);
  }
  return p;
}

const std::vector<PortRange> kGamePorts{{36000, 36020}};
// Port 36005 misses the first, single-port range, so it passes only if the search goes on to the
// second.
const std::vector<PortRange> kTwoRanges{{1000, 1000}, {36000, 36020}};
const std::vector<PortRange> kNoPorts;

// The filter's port list is named, not held: a table of cases that each own a
// vector makes GCC 12 warn of uninitialised members in the array's clean-up.
struct FilterCase {
  const char* name;
  const std::vector<PortRange>& ports;
  bool enforce;
  std::vector<std::uint8_t> packet;
  bool passes;
};

TEST(TunnelL4Filter, DecidesByVersionProtocolAndPort) {
  std::vector<std::uint8_t> ipv6(60, 0);
  ipv6[0] = 0x60;
  ipv6[6] = 17;
  // After a 24-byte header the port sits at p[26]; a filter reading at a fixed offset of 22 would
  // find zeros and refuse port 36010.
  const std::vector<FilterCase> cases{
      {"udp at top of range", kGamePorts, true, ipv4_packet(17, 36020), true},
      {"udp at bottom of range", kGamePorts, true, ipv4_packet(17, 36000), true},
      {"udp one above range", kGamePorts, true, ipv4_packet(17, 36021), false},
      {"udp in second range", kTwoRanges, true, ipv4_packet(17, 36005), true},
      {"tcp to game port", kGamePorts, true, ipv4_packet(6, 36005), false},
      {"icmp", kGamePorts, true, ipv4_packet(1, 0), true},
      {"udp, empty port list", kNoPorts, true, ipv4_packet(17, 9), true},
      {"tcp, filter off", kGamePorts, false, ipv4_packet(6, 80), true},
      {"gre, filter off", kGamePorts, false, ipv4_packet(47, 0), true},
      {"ipv6, filter off", kNoPorts, false, ipv6, false},
      {"19 bytes, filter off", kNoPorts, false, ipv4_packet(17, 36005, 20, 19), false},
      {"port read after 24-byte header", kGamePorts, true, ipv4_packet(17, 36010, 24), true},
      {"24-byte header, port out of range", kGamePorts, true, ipv4_packet(17, 80, 24), false},
      {"udp header cut short (25 bytes)", kGamePorts, true, ipv4_packet(17, 36005, 20, 25), false},
      {"udp header exactly complete (28 bytes)", kGamePorts, true, ipv4_packet(17, 36005, 20, 28), true},
      {"header length field below 20", kGamePorts, true, ipv4_packet(17, 36005, 16), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(passes_l4_filter(L4Filter{c.ports, c.enforce}, c.packet), c.passes) << c.name;
  }
}

}  // namespace
}  // namespace velkar
