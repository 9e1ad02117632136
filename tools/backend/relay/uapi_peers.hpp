#pragma once
// The UAPI text of a relay's peers: the "set" requests that add, change or
// remove one peer, and the peers read back from a "get" reply.
#include <expected>
#include <string>
#include <string_view>

#include "relay/peer_set.hpp"

namespace velkar::backend {

// key_hex: 64 lower-case hex digits; allowed_ip: "a.b.c.d/32".
std::string uapi_set_peer_request(std::string_view key_hex, std::string_view allowed_ip);
std::string uapi_drop_peer_request(std::string_view key_hex);

// Each peer's key and allowed IPs; the interface's own keys are skipped.
std::expected<CurrentPeers, std::string> parse_uapi_peers(std::string_view get_reply);

}  // namespace velkar::backend
