/*
 * Resolves a host name with getaddrinfo and returns its first IPv4 address in host byte order.
 */
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

#include "platform/resolver.hpp"

namespace velkar::os {

std::expected<std::optional<std::uint32_t>, std::string> resolve_first_ipv4(std::string_view host) {
  addrinfo hints{};
  // Any family is asked for, so a name with only IPv6 addresses gives an empty optional and not a
  // lookup error.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* list = nullptr;
  const std::string name(host);
  if (int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &list); rc != 0) {
    return std::unexpected(std::string(::gai_strerror(rc)));
  }
  std::optional<std::uint32_t> found;
  for (addrinfo* ai = list; ai != nullptr && !found; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET) found = ntohl(reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr);
  }
  ::freeaddrinfo(list);
  return found;
}

}  // namespace velkar::os
