#pragma once
// The operator's commands for relay agents, under "admin":
//   register-agent NODE_ID  gives the node an agent and prints its new secret
//                           (plain text, one line; a new secret replaces the old)
//   remove-agent NODE_ID    the node goes back to having no agent
#include <expected>
#include <string>
#include <vector>

#include "json/strict_json.hpp"
#include "store/database.hpp"

namespace velkar::backend {

bool is_agent_admin_command(const std::string& command);
// words: the command and its arguments.
std::expected<void, std::string> agent_admin_command(Database& db, const std::vector<std::string>& words,
                                                     std::int64_t now_ms);

// Adds "agent": {"last_check_in_ms", "relay_ok"} to each listed node that has one.
std::expected<void, std::string> add_agent_fields(Database& db, Json& node_list);

}  // namespace velkar::backend
