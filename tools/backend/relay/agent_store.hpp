#pragma once
// What the backend keeps about relay agents: each registered node's secret
// digest and its last check-in, and the peers a node should carry. Every
// query of the agents' feature goes through this interface.
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/database.hpp"

namespace velkar::backend {

struct AgentState {
  std::optional<std::int64_t> last_check_in_ms;  // none before the agent's first check-in
  bool relay_ok = true;  // the agent's last word on its WireGuard interface
};

struct WantedPeer {
  std::string public_key;  // base64, as the client sent it
  std::string tunnel_ip;
};

class AgentStore {
 public:
  virtual ~AgentStore() = default;
  // Registers the node's agent, or gives it a new secret (the old one stops working).
  virtual std::expected<void, std::string> register_agent(std::string_view node_id, std::string_view secret_digest,
                                                          std::int64_t now_ms) = 0;
  // False when the node had no agent.
  virtual std::expected<bool, std::string> remove_agent(std::string_view node_id) = 0;
  virtual std::expected<std::optional<std::string>, std::string> secret_digest(std::string_view node_id) = 0;
  // Writes only when the last recorded check-in is older than fresh_since_ms
  // or said otherwise about the interface: an agent checks in every few
  // seconds, and each write costs the store a sync to disk.
  virtual std::expected<void, std::string> record_check_in(std::string_view node_id, std::int64_t now_ms,
                                                           bool relay_ok, std::int64_t fresh_since_ms) = 0;
  // Every node that has an agent, by node id.
  virtual std::expected<std::map<std::string, AgentState>, std::string> agent_states() = 0;
  // The running sessions on the node heard from at or after seen_since_ms.
  virtual std::expected<std::vector<WantedPeer>, std::string> wanted_peers(std::string_view node_id,
                                                                          std::int64_t seen_since_ms) = 0;
};

// Over the service's store, SQLite or PostgreSQL (the table is one of its
// schema versions).
std::unique_ptr<AgentStore> agent_store(Database& db);

}  // namespace velkar::backend
