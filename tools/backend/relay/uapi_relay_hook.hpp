#pragma once
// Configures peers of a userspace WireGuard interface on this machine through
// its UAPI unix socket, as sessions start and end.
#include <string>

#include "relay/relay_hook.hpp"

namespace velkar::backend {

class UapiRelayHook final : public RelayHook {
 public:
  explicit UapiRelayHook(std::string socket_path) : socket_path_(std::move(socket_path)) {}
  std::expected<void, std::string> add_peer(std::string_view public_key, std::string_view tunnel_ip) override;
  std::expected<void, std::string> remove_peer(std::string_view public_key) override;

 private:
  std::string socket_path_;
};

// Builds the two UAPI requests; exposed so the wire text can be checked alone.
std::expected<std::string, std::string> uapi_add_peer_request(std::string_view public_key, std::string_view tunnel_ip);
std::expected<std::string, std::string> uapi_remove_peer_request(std::string_view public_key);

}  // namespace velkar::backend
