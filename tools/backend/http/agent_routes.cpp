/*
 * Wraps a request handler so that one exact path is answered by the relay agents' API. A matching
 * request has its method checked first, then its body, and goes to AgentApi together with its
 * bearer token.
 */
#include "http/agent_routes.hpp"

#include <string_view>

#include "http/api_reply.hpp"
#include "http/request_body.hpp"
#include "relay/agent_api.hpp"

namespace velkar::backend {
namespace {

constexpr std::string_view kPeersPath = "/v1/relay/peers";

// The prefix is matched case-sensitively; any other header, or none, gives an empty token.
std::string_view bearer(const HttpRequest& req) {
  constexpr std::string_view prefix = "Bearer ";
  std::string_view header = req.authorization;
  return header.starts_with(prefix) ? header.substr(prefix.size()) : std::string_view{};
}

HttpReply relay_peers(AgentApi& agents, const HttpRequest& req) {
  if (req.method != "POST") {
    HttpReply reply = failure_reply({405, "method_not_allowed", "wrong method for this path", std::nullopt});
    reply.headers.emplace_back("Allow", "POST");
    return reply;
  }
  auto body = read_body_object(req.body);
  if (!body) return failure_reply(body.error());
  return api_reply(agents.peers(*body, bearer(req)));
}

}  // namespace

RequestHandler with_agent_routes(AgentApi& agents, RequestHandler api) {
  // agents is held by reference and must outlive the handler, while api is moved in and owned by
  // it.
  return [&agents, api = std::move(api)](const HttpRequest& req) {
    if (req.path == kPeersPath) return relay_peers(agents, req);
    return api(req);
  };
}

}  // namespace velkar::backend
