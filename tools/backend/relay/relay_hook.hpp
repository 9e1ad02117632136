#pragma once
// The seam between billed sessions and a relay's WireGuard interface: a session
// start admits the client's key as a peer, its end removes the peer again.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "service/nodes.hpp"

namespace velkar::backend {

class RelayHook {
 public:
  virtual ~RelayHook() = default;
  // public_key: the client's key in base64; tunnel_ip: its address without prefix.
  virtual std::expected<void, std::string> add_peer(std::string_view public_key, std::string_view tunnel_ip) = 0;
  virtual std::expected<void, std::string> remove_peer(std::string_view public_key) = 0;
};

// The hook for a node, or nullptr when the node has none (nothing to configure).
using RelayHookFactory = std::function<std::unique_ptr<RelayHook>(const Node&)>;

// Nodes naming a "uapi_socket" get the UAPI hook; others get none.
RelayHookFactory default_relay_hooks();

}  // namespace velkar::backend
