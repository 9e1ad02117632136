/*
 * Brings addresses into one text form and works out which client a request belongs to. Parsed
 * addresses are written back by the same two helpers, so different spellings of one address come
 * out equal; forwarded_client relies on this when it compares the peer with the trusted list as
 * plain strings.
 */
#include "http/client_address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace velkar::backend {
namespace {

std::string ipv4_text(const void* bytes) {
  char buf[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, bytes, buf, sizeof buf);
  return buf;
}

std::string ipv6_text(const in6_addr& a) {
  if (IN6_IS_ADDR_V4MAPPED(&a)) return ipv4_text(&a.s6_addr[12]);
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(AF_INET6, &a, buf, sizeof buf);
  return buf;
}

}  // namespace

std::string address_text(const sockaddr* address) {
  if (!address) return "unknown";
  if (address->sa_family == AF_INET) return ipv4_text(&reinterpret_cast<const sockaddr_in*>(address)->sin_addr);
  if (address->sa_family == AF_INET6) return ipv6_text(reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
  return "unknown";
}

std::string client_key(std::string_view address) {
  std::string text(address);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return ipv4_text(&v4);
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return text;
  // Must come before the zeroing, which would erase the IPv4 part and give all mapped clients one
  // key.
  if (IN6_IS_ADDR_V4MAPPED(&v6)) return ipv6_text(v6);
  // Clears the lower 64 bits: 2001:db8:1:2:a:b:c:d becomes 2001:db8:1:2::.
  std::memset(&v6.s6_addr[8], 0, 8);
  return ipv6_text(v6) + "/64";
}

std::string forwarded_client(std::string_view peer, std::string_view forwarded_for,
                             const std::vector<std::string>& trusted) {
  bool from_balancer = false;
  for (const std::string& t : trusted) from_balancer = from_balancer || t == peer;
  if (!from_balancer) return std::string(peer);
  // Without a comma rfind gives npos, and npos + 1 wraps to 0, so the whole header is taken.
  std::string_view last = forwarded_for.substr(forwarded_for.rfind(',') + 1);
  while (!last.empty() && (last.front() == ' ' || last.front() == '\t')) last.remove_prefix(1);
  while (!last.empty() && (last.back() == ' ' || last.back() == '\t')) last.remove_suffix(1);
  return canonical_address(last).value_or(std::string(peer));
}

std::optional<std::string> canonical_address(std::string_view address) {
  std::string text(address);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return ipv4_text(&v4);
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) return ipv6_text(v6);
  return std::nullopt;
}

}  // namespace velkar::backend
