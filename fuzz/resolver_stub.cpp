// Offline resolver for the fuzz targets: IPv4 literals only, never the network.
#include "net/ipv4.hpp"
#include "platform/resolver.hpp"
#include "util/text.hpp"

namespace velkar::os {

std::expected<std::optional<std::uint32_t>, std::string> resolve_first_ipv4(std::string_view host) {
  auto address = parse_ipv4(host);
  if (!address) return std::unexpected(std::string("Name or service not known"));
  return address;
}

}  // namespace velkar::os
