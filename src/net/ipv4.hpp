#pragma once
// IPv4 addresses, CIDR blocks and port ranges as the profile, the routes and the
// packet filter write and read them. Addresses are in host byte order.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkar {

// Dotted-decimal IPv4: four numbers 0..255, no leading zeros, no blanks, at most
// 15 characters. Host byte order (a.b.c.d -> a<<24|b<<16|c<<8|d).
std::optional<std::uint32_t> parse_ipv4(std::string_view text);
std::string format_ipv4(std::uint32_t address);

struct Ipv4Endpoint {
  std::uint32_t address = 0;  // host byte order
  std::uint16_t port = 0;
  bool operator==(const Ipv4Endpoint&) const = default;
};

// "a.b.c.d:port"
std::string format_endpoint(const Ipv4Endpoint& endpoint);

struct Cidr {
  std::uint32_t address = 0;  // host byte order, host bits cleared
  std::uint8_t prefix = 0;    // 0..32
  bool operator==(const Cidr&) const = default;
};

struct PortRange {
  std::uint16_t low = 0;
  std::uint16_t high = 0;
  bool operator==(const PortRange&) const = default;
};

std::expected<Cidr, std::string> parse_cidr(std::string_view text);
std::string format_cidr(const Cidr& cidr);
bool cidr_contains(const Cidr& cidr, std::uint32_t address);

// Unreadable entries are skipped; the others keep their order.
std::vector<PortRange> parse_port_ranges(const std::vector<std::string>& entries);
std::optional<PortRange> parse_port_range(std::string_view entry);

}  // namespace velkar
