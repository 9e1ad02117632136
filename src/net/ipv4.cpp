/*
 * Converts addresses, blocks and port ranges between text and numbers. Bad input comes back as an
 * empty optional or an error text. Because addresses are in host byte order, a prefix is a plain
 * run of high bits, and both parsing and matching a block rest on that mask.
 */
#include "net/ipv4.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "util/text.hpp"

namespace velkar {

std::optional<std::uint32_t> parse_ipv4(std::string_view text) {
  if (text.size() > 15) return std::nullopt;
  std::uint32_t address = 0;
  for (int part = 0; part < 4; ++part) {
    std::size_t dot = text.find('.');
    // The last part takes all the remaining text, so a fifth number, as in 1.2.3.4.5, fails on its
    // dot in the digit check.
    std::string_view number = part < 3 ? text.substr(0, dot) : text;
    if (part < 3 && dot == std::string_view::npos) return std::nullopt;
    // A lone 0 is fine but 010 is refused, since some readers take it as octal. Three digits at
    // most also keep value below 1000.
    if (number.empty() || number.size() > 3 || (number.size() > 1 && number[0] == '0')) return std::nullopt;
    unsigned value = 0;
    for (char c : number) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 255) return std::nullopt;
    address = (address << 8) | value;
    if (part < 3) text.remove_prefix(dot + 1);
  }
  return address;
}

std::string format_ipv4(std::uint32_t a) {
  return fmt::format("{}.{}.{}.{}", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
}

std::string format_endpoint(const Ipv4Endpoint& endpoint) {
  return fmt::format("{}:{}", format_ipv4(endpoint.address), endpoint.port);
}

std::expected<Cidr, std::string> parse_cidr(std::string_view text) {
  std::string_view trimmed = trim(text);
  std::string_view address_text = trimmed;
  // Without a slash the block is a single address.
  std::uint32_t prefix = 32;
  if (auto slash = trimmed.find('/'); slash != std::string_view::npos) {
    address_text = trimmed.substr(0, slash);
    auto parsed = parse_unsigned(trimmed.substr(slash + 1), 255);
    if (!parsed) return std::unexpected(fmt::format("invalid CIDR prefix length in '{}'", trimmed));
    // A readable but too large prefix, such as 40, gets its own message.
    if (*parsed > 32) return std::unexpected(fmt::format("CIDR prefix > 32 in '{}'", trimmed));
    prefix = *parsed;
  }
  auto address = parse_ipv4(address_text);
  if (!address) return std::unexpected(fmt::format("invalid IPv4 address in '{}'", trimmed));
  std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
  return Cidr{*address & mask, static_cast<std::uint8_t>(prefix)};
}

std::string format_cidr(const Cidr& cidr) { return fmt::format("{}/{}", format_ipv4(cidr.address), cidr.prefix); }

bool cidr_contains(const Cidr& cidr, std::uint32_t address) {
  std::uint32_t mask = cidr.prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - cidr.prefix);
  return (address & mask) == cidr.address;
}

std::optional<PortRange> parse_port_range(std::string_view entry) {
  entry = trim(entry);
  auto dash = entry.find('-');
  if (dash == std::string_view::npos) {
    auto port = parse_unsigned(entry, 65535);
    if (!port) return std::nullopt;
    return PortRange{static_cast<std::uint16_t>(*port), static_cast<std::uint16_t>(*port)};
  }
  auto a = parse_unsigned(trim(entry.substr(0, dash)), 65535);
  auto b = parse_unsigned(trim(entry.substr(dash + 1)), 65535);
  if (!a || !b) return std::nullopt;
  // Reversed bounds are put in order, so 200-100 becomes 100 to 200.
  return PortRange{static_cast<std::uint16_t>(std::min(*a, *b)), static_cast<std::uint16_t>(std::max(*a, *b))};
}

std::vector<PortRange> parse_port_ranges(const std::vector<std::string>& entries) {
  std::vector<PortRange> ranges;
  for (const auto& entry : entries) {
    // The result can be shorter than the input, so its indexes need not match those of entries.
    if (auto range = parse_port_range(entry)) ranges.push_back(*range);
  }
  return ranges;
}

}  // namespace velkar
