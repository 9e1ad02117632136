/*
 * Carries relay nodes between JSON, the Node struct and the store. node_from_json is the common
 * gate: entries of a nodes file and rows read back from the store both pass through it, so a
 * stored node is checked again on each load. A row holds the node's id and the JSON text from
 * node_store_json, which therefore has to stay readable by node_from_json. Rules tightened there
 * also apply to nodes saved earlier.
 */
#include "service/nodes.hpp"

#include <set>

#include "json/json_reader.hpp"
#include "net/ipv4.hpp"
#include "store/store_schema.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"

namespace velkar::backend {
namespace {

bool is_plain_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string format_net(const Ipv4Net& net) { return format_ipv4(net.network) + "/" + std::to_string(net.prefix); }

}  // namespace

std::optional<Ipv4Net> parse_ipv4_net(std::string_view text) {
  auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto address = parse_ipv4(text.substr(0, slash));
  auto prefix = parse_unsigned(text.substr(slash + 1), 32);
  if (!address || !prefix) return std::nullopt;
  // Prefix 0 is handled apart because shifting a 32-bit value by 32 is undefined. A /24 shifts by
  // 8 and gives 0xffffff00.
  std::uint32_t mask = *prefix == 0 ? 0 : ~0u << (32 - *prefix);
  if ((*address & ~mask) != 0) return std::nullopt;
  return Ipv4Net{*address, static_cast<std::uint8_t>(*prefix)};
}

std::expected<Node, std::string> node_from_json(const Json& object) {
  if (!object.is_object()) return std::unexpected("a node must be a JSON object");
  JsonReader r(object);
  Node n;
  n.id = r.required<std::string>("id");
  n.name = r.required<std::string>("name");
  n.region = r.required<std::string>("region");
  n.country = r.optional<std::string>("country", "");
  n.probe_ip = r.required<std::string>("probe_ip");
  n.public_key = r.required<std::string>("public_key");
  n.endpoint = r.required<std::string>("endpoint");
  // The defaults also apply when a stored row is loaded, so a row that lacks an optional field
  // follows a default changed here.
  n.status = r.optional<std::string>("status", "online");
  n.max_peers = r.optional<std::uint32_t>("max_peers", 200);
  n.estimated_game_ms = r.optional<std::uint32_t>("estimated_game_ms", 160);
  n.recommended = r.optional<bool>("recommended", false);
  std::string subnet = r.optional<std::string>("tunnel_subnet", "10.66.0.0/24");
  n.mtu = r.optional<std::uint32_t>("mtu", 1380);
  n.keepalive_secs = r.optional<std::uint16_t>("keepalive_secs", 25);
  n.uapi_socket = r.optional<std::string>("uapi_socket", "");
  // Field errors are gathered by the reader and tested once here; the values read above are not to
  // be relied on before this point.
  if (r.failed()) return std::unexpected("node: " + r.error());
  // The id is checked before the other fields because the messages that follow quote it.
  if (!is_plain_id(n.id)) return std::unexpected("node: id must be 1-64 characters from A-Z, a-z, 0-9, '.', '_', '-'");
  std::string where = "node " + n.id + ": ";
  if (n.name.empty() || n.region.empty() || n.endpoint.empty()) {
    return std::unexpected(where + "name, region and endpoint must not be empty");
  }
  if (!parse_ipv4(n.probe_ip)) return std::unexpected(where + "probe_ip is not an IPv4 address");
  auto key = base64_decode(n.public_key);
  if (!key || key->size() != 32) return std::unexpected(where + "public_key is not a base64 32-byte key");
  auto net = parse_ipv4_net(subnet);
  // At least the relay's own address and one client address must fit.
  if (!net || net->prefix > 30) return std::unexpected(where + "tunnel_subnet must be an IPv4 network of /30 or wider");
  n.tunnel_subnet = *net;
  return n;
}

// Starts from the public form, so a field added there is stored too. active_peers is dropped
// because it is a live count, not a property of the node.
Json node_store_json(const Node& n) {
  Json j = node_public_json(n, 0);
  j.erase("active_peers");
  j["tunnel_subnet"] = format_net(n.tunnel_subnet);
  j["mtu"] = n.mtu;
  j["keepalive_secs"] = n.keepalive_secs;
  if (!n.uapi_socket.empty()) j["uapi_socket"] = n.uapi_socket;
  return j;
}

// Leaves out the tunnel subnet, MTU, keepalive and socket path, since bootstrap sends this object
// to clients; the caller supplies the peer count.
Json node_public_json(const Node& n, std::uint32_t active_peers) {
  return Json{{"id", n.id},
              {"name", n.name},
              {"region", n.region},
              {"country", n.country},
              {"probe_ip", n.probe_ip},
              {"public_key", n.public_key},
              {"endpoint", n.endpoint},
              {"status", n.status},
              {"active_peers", active_peers},
              {"max_peers", n.max_peers},
              {"estimated_game_ms", n.estimated_game_ms},
              {"recommended", n.recommended}};
}

// All or nothing: the first bad entry refuses the whole file, and an empty array gives an empty
// list.
std::expected<std::vector<Node>, std::string> parse_nodes_file(std::string_view text) {
  auto doc = parse_strict_json(text);
  if (!doc) return std::unexpected("nodes file: " + doc.error());
  if (!doc->is_array()) return std::unexpected("nodes file: expected a JSON array of nodes");
  std::vector<Node> nodes;
  std::set<std::string> ids;
  for (const Json& item : *doc) {
    auto node = node_from_json(item);
    if (!node) return std::unexpected("nodes file: " + node.error());
    // Without this check the later of two entries with one id would silently replace the earlier
    // when both are saved.
    if (!ids.insert(node->id).second) return std::unexpected("nodes file: node id " + node->id + " appears twice");
    nodes.push_back(std::move(*node));
  }
  return nodes;
}

// Saving an id that exists replaces its JSON as a whole; fields are not merged.
std::expected<void, std::string> save_node(Database& db, const Node& node) {
  auto st = db.prepare("INSERT INTO nodes(id, json) VALUES(?, ?) ON CONFLICT(id) DO UPDATE SET json = excluded.json");
  if (!st) return std::unexpected(st.error());
  st->bind({node.id, node_store_json(node).dump()});
  return st->run();
}

// One row that does not parse or pass the checks fails the whole load, and with it bootstrap and
// find_node.
std::expected<std::vector<Node>, std::string> load_nodes(Database& db) {
  auto st = db.prepare("SELECT json FROM nodes ORDER BY " + std::string(row_order(db)));
  if (!st) return std::unexpected(st.error());
  std::vector<Node> nodes;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    // step has three outcomes: an error, false after the last row, and true with a row to read.
    if (!*row) break;
    auto doc = parse_strict_json_object(st->text(0));
    if (!doc) return std::unexpected("stored node: " + doc.error());
    auto node = node_from_json(*doc);
    if (!node) return std::unexpected("stored " + node.error());
    nodes.push_back(std::move(*node));
  }
  return nodes;
}

// Loads and checks the whole table, then compares ids, so a bad row of another node also makes the
// lookup fail. An unknown id is not an error but an empty optional.
std::expected<std::optional<Node>, std::string> find_node(Database& db, std::string_view id) {
  auto nodes = load_nodes(db);
  if (!nodes) return std::unexpected(nodes.error());
  for (Node& n : *nodes) {
    if (n.id == id) return std::optional<Node>{std::move(n)};
  }
  return std::optional<Node>{};
}

}  // namespace velkar::backend
