/*
 * Carries out the operator's agent commands and adds agent state to a node listing. Registering
 * checks that the node exists, makes a secret, hands its digest to the store and prints the secret
 * itself.
 */
#include "relay/agent_admin.hpp"

#include <cstdio>

#include "relay/agent_secret.hpp"
#include "relay/agent_store.hpp"
#include "service/nodes.hpp"
#include "service/secrets.hpp"

namespace velkar::backend {

bool is_agent_admin_command(const std::string& command) {
  return command == "register-agent" || command == "remove-agent";
}

std::expected<void, std::string> agent_admin_command(Database& db, const std::vector<std::string>& words,
                                                     std::int64_t now_ms) {
  // words includes the command, so one argument makes two words; it must hold at least the
  // command.
  if (words.size() != 2) return std::unexpected("usage: admin --db FILE " + words.front() + " NODE_ID");
  const std::string& node_id = words[1];
  auto store = agent_store(db);
  if (words.front() == "remove-agent") {
    auto removed = store->remove_agent(node_id);
    if (!removed) return std::unexpected(removed.error());
    if (!*removed) return std::unexpected("node " + node_id + " has no agent");
    return {};
  }
  auto node = find_node(db, node_id);
  if (!node) return std::unexpected(node.error());
  if (!*node) return std::unexpected("no node " + node_id);
  std::string secret = new_agent_secret();
  // The digest is stored before the secret is printed, so a failed write shows the operator no
  // secret that would not work.
  if (auto r = store->register_agent(node_id, token_digest(secret), now_ms); !r) {
    wipe(secret);
    return r;
  }
  std::fwrite(secret.data(), 1, secret.size(), stdout);
  std::fputc('\n', stdout);
  wipe(secret);
  // The note goes to stderr, leaving the secret alone on stdout, which can be redirected to a
  // file.
  if (!(*node)->uapi_socket.empty()) {
    std::fprintf(stderr, "note: node %s also names a uapi_socket, which the backend keeps configuring itself\n",
                 node_id.c_str());
  }
  return {};
}

std::expected<void, std::string> add_agent_fields(Database& db, Json& node_list) {
  auto agents = agent_store(db)->agent_states();
  if (!agents) return std::unexpected(agents.error());
  for (Json& node : node_list) {
    auto agent = agents->find(node.value("id", ""));
    if (agent == agents->end()) continue;
    const AgentState& a = agent->second;
    // A null last_check_in_ms means that no check-in is recorded.
    node["agent"] = Json{{"last_check_in_ms", a.last_check_in_ms ? Json(*a.last_check_in_ms) : Json()},
                         {"relay_ok", a.relay_ok}};
  }
  return {};
}

}  // namespace velkar::backend
