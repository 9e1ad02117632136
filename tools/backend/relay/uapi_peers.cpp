/*
 * Writes the set requests for one peer and reads a get reply back into a map. The parser walks the
 * reply line by line and remembers one current peer: a public_key line selects it, and the
 * allowed_ip lines that follow are added to it.
 */
#include "relay/uapi_peers.hpp"

namespace velkar::backend {
namespace {

// Capitals are refused because plan_peers compares keys as plain strings, where "AB" and "ab"
// would be two different peers.
bool is_key_hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

std::string uapi_set_peer_request(std::string_view key_hex, std::string_view allowed_ip) {
  // replace_allowed_ips comes first: the requests are applied line by line.
  return "set=1\npublic_key=" + std::string(key_hex) + "\nreplace_allowed_ips=true\nallowed_ip=" +
         std::string(allowed_ip) + "\n\n";
}

std::string uapi_drop_peer_request(std::string_view key_hex) {
  return "set=1\npublic_key=" + std::string(key_hex) + "\nremove=true\n\n";
}

std::expected<CurrentPeers, std::string> parse_uapi_peers(std::string_view reply) {
  CurrentPeers peers;
  std::vector<std::string>* peer = nullptr;  // the peer the following lines describe
  while (!reply.empty()) {
    auto end = reply.find('\n');
    std::string_view line = reply.substr(0, end);
    reply = end == std::string_view::npos ? std::string_view{} : reply.substr(end + 1);
    if (line.empty()) continue;
    auto eq = line.find('=');
    if (eq == std::string_view::npos) return std::unexpected("relay listing: a line without '='");
    std::string_view name = line.substr(0, eq);
    std::string_view value = line.substr(eq + 1);
    // Lines with other names, such as the closing errno, fall through both branches and are
    // ignored.
    if (name == "public_key") {
      if (!is_key_hex(value)) return std::unexpected("relay listing: a peer key that is not 64 hex digits");
      // The entry is created even if no allowed IP follows, so a peer without addresses is still
      // listed. The pointer stays valid because inserting into a std::map does not move existing
      // entries.
      peer = &peers[std::string(value)];
    } else if (name == "allowed_ip") {
      if (!peer) return std::unexpected("relay listing: an allowed IP before any peer");
      peer->emplace_back(value);
    }
  }
  return peers;
}

}  // namespace velkar::backend
