#pragma once
// Who a client is, as far as per-client limits can tell: trials, sign-in
// attempts and connections are counted per IPv4 address or per IPv6 /64, the
// block one host usually holds and can hop around in at will.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sockaddr;

namespace velkar::backend {

// The peer address as text; IPv4-mapped IPv6 (what a dual-stack socket
// reports for an IPv4 peer) is written as the IPv4 address.
std::string address_text(const sockaddr* address);

// "192.0.2.7" for IPv4 (mapped or not), "2001:db8:1:2::/64" for IPv6. Text that
// is no address is its own key.
std::string client_key(std::string_view address);

// An IPv4 or IPv6 address written as address_text writes a peer; none for
// text that is no address.
std::optional<std::string> canonical_address(std::string_view text);

// The client behind a trusted load balancer: when the peer is one of
// `trusted` (addresses as address_text writes them), the last address in its
// X-Forwarded-For header (the one the balancer appended); otherwise, or when
// that entry is no address, the peer itself.
std::string forwarded_client(std::string_view peer, std::string_view forwarded_for,
                             const std::vector<std::string>& trusted);

}  // namespace velkar::backend
