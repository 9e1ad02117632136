/*
 * Turns "online" into "offline" in the caller's copies of the nodes, going by what their agents
 * last reported; nothing is written to the store. The overloads that take a Database load the
 * agent states and leave the decision to the map version.
 */
#include "relay/agent_status.hpp"

namespace velkar::backend {

void apply_agent_status(const std::map<std::string, AgentState>& agents, std::vector<Node>& nodes,
                        std::int64_t now_ms, std::int64_t offline_after_ms) {
  for (Node& n : nodes) {
    if (n.status != "online") continue;
    auto agent = agents.find(n.id);
    if (agent == agents.end()) continue;
    const AgentState& a = agent->second;
    // With a limit of 30000 ms, a check-in exactly 30000 ms old still counts and one 30001 ms old
    // does not.
    bool heard = a.last_check_in_ms && now_ms - *a.last_check_in_ms <= offline_after_ms;
    if (!heard || !a.relay_ok) n.status = "offline";
  }
}

std::expected<void, std::string> apply_agent_status(Database& db, std::vector<Node>& nodes, std::int64_t now_ms,
                                                    std::int64_t offline_after_ms) {
  auto agents = agent_store(db)->agent_states();
  if (!agents) return std::unexpected(agents.error());
  apply_agent_status(*agents, nodes, now_ms, offline_after_ms);
  return {};
}

std::expected<void, std::string> apply_agent_status(Database& db, Node& node, std::int64_t now_ms,
                                                    std::int64_t offline_after_ms) {
  // Only the status is copied back, and a store error leaves node unchanged.
  std::vector<Node> one{node};
  if (auto r = apply_agent_status(db, one, now_ms, offline_after_ms); !r) return r;
  node.status = one.front().status;
  return {};
}

}  // namespace velkar::backend
