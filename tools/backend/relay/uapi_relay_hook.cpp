/*
 * Turns a client's base64 key into a UAPI request and sends it with uapi_set. Both hook methods
 * first let a free function build the text, so a key that does not decode to 32 bytes is refused
 * before a socket is opened. The hook keeps no list of peers, just the socket path taken from its
 * node.
 */
#include "relay/uapi_relay_hook.hpp"

#include "relay/uapi_client.hpp"
#include "relay/uapi_peers.hpp"

namespace velkar::backend {

std::expected<std::string, std::string> uapi_add_peer_request(std::string_view public_key, std::string_view tunnel_ip) {
  auto hex = uapi_key_hex(public_key);
  if (!hex) return std::unexpected("client " + hex.error());
  return uapi_set_peer_request(*hex, std::string(tunnel_ip) + "/32");
}

std::expected<std::string, std::string> uapi_remove_peer_request(std::string_view public_key) {
  auto hex = uapi_key_hex(public_key);
  if (!hex) return std::unexpected("client " + hex.error());
  return uapi_drop_peer_request(*hex);
}

std::expected<void, std::string> UapiRelayHook::add_peer(std::string_view public_key, std::string_view tunnel_ip) {
  auto request = uapi_add_peer_request(public_key, tunnel_ip);
  if (!request) return std::unexpected(request.error());
  return uapi_set(socket_path_, *request);
}

std::expected<void, std::string> UapiRelayHook::remove_peer(std::string_view public_key) {
  auto request = uapi_remove_peer_request(public_key);
  if (!request) return std::unexpected(request.error());
  return uapi_set(socket_path_, *request);
}

RelayHookFactory default_relay_hooks() {
  return [](const Node& node) -> std::unique_ptr<RelayHook> {
    if (node.uapi_socket.empty()) return nullptr;
    return std::make_unique<UapiRelayHook>(node.uapi_socket);
  };
}

}  // namespace velkar::backend
