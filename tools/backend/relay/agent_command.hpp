#pragma once
#include <string>
#include <vector>

namespace velkar::backend {

// "agent": keeps this relay node's WireGuard interface at the backend's peer
// set until SIGINT or SIGTERM; returns the exit status.
int agent_command(const std::vector<std::string>& words);

}  // namespace velkar::backend
