#pragma once
// Relay nodes: the record, its JSON forms (nodes file / store, and the public
// form bootstrap returns) and its place in the store.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/strict_json.hpp"
#include "net/ipv4.hpp"
#include "store/database.hpp"

namespace velkar::backend {

struct Ipv4Net {
  std::uint32_t network = 0;  // host byte order, host bits clear
  std::uint8_t prefix = 0;
};
std::optional<Ipv4Net> parse_ipv4_net(std::string_view text);

struct Node {
  std::string id;
  std::string name;
  std::string region;
  std::string country;
  std::string probe_ip;
  std::string public_key;
  std::string endpoint;
  std::string status = "online";
  std::uint32_t max_peers = 200;
  std::uint32_t estimated_game_ms = 160;
  bool recommended = false;
  // Relay side, never shown to clients.
  Ipv4Net tunnel_subnet{0x0A420000u, 24};  // 10.66.0.0/24
  std::uint32_t mtu = 1380;
  std::uint16_t keepalive_secs = 25;
  std::string uapi_socket;
};

std::expected<Node, std::string> node_from_json(const Json& object);
Json node_store_json(const Node& node);
Json node_public_json(const Node& node, std::uint32_t active_peers);

// A nodes file holds a JSON array of node objects with distinct ids.
std::expected<std::vector<Node>, std::string> parse_nodes_file(std::string_view text);

std::expected<void, std::string> save_node(Database& db, const Node& node);
std::expected<std::vector<Node>, std::string> load_nodes(Database& db);
std::expected<std::optional<Node>, std::string> find_node(Database& db, std::string_view id);

}  // namespace velkar::backend
