#pragma once
// The relay agents' path in front of the API's own routes.
#include "http/http_exchange.hpp"

namespace velkar::backend {

class AgentApi;

// POST /v1/relay/peers goes to the agents' API; every other request to api.
RequestHandler with_agent_routes(AgentApi& agents, RequestHandler api);

}  // namespace velkar::backend
