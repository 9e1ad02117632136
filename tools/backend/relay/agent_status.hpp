#pragma once
// A node whose relay agent has gone quiet takes no sessions: it is shown, and
// treated, as "offline" until its agent checks in again.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "relay/agent_store.hpp"
#include "service/nodes.hpp"

namespace velkar::backend {

// An online node with an agent becomes "offline" when the agent has not
// checked in within offline_after_ms, or its last check-in said its WireGuard
// interface fails. Nodes without an agent, and nodes an operator set to
// another status, stay as they are.
void apply_agent_status(const std::map<std::string, AgentState>& agents, std::vector<Node>& nodes,
                        std::int64_t now_ms, std::int64_t offline_after_ms);

// The same, reading the agents from the service's store.
std::expected<void, std::string> apply_agent_status(Database& db, std::vector<Node>& nodes, std::int64_t now_ms,
                                                    std::int64_t offline_after_ms);
std::expected<void, std::string> apply_agent_status(Database& db, Node& node, std::int64_t now_ms,
                                                    std::int64_t offline_after_ms);

}  // namespace velkar::backend
