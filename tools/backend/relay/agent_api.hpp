#pragma once
// The backend's side of the relay agents: POST /v1/relay/peers. An agent
// names its node and shows the node's secret as a bearer token; the reply is
// the peer set the node should carry, and the request counts as its check-in.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "common/clock.hpp"
#include "http/api_failure.hpp"
#include "relay/agent_store.hpp"

namespace velkar::backend {

class AgentApi {
 public:
  // session_timeout_ms: a session not heard from for this long is no longer
  // carried, even before the sweep records its expiry. A check-in is written
  // to the store at most once per check_in_write_ms (a fraction of the time
  // after which a silent agent's node counts as offline).
  AgentApi(Database db, const Clock& clock, std::int64_t session_timeout_ms, std::int64_t check_in_write_ms);
  AgentApi(const AgentApi&) = delete;
  AgentApi& operator=(const AgentApi&) = delete;

  // Request {"node_id": ID, "relay_ok": BOOL}; reply
  // {"node_id": ID, "peers": [{"public_key": BASE64, "allowed_ip": "a.b.c.d/32"}, ...]}.
  ApiResult peers(const Json& body, std::string_view secret);

 private:
  std::mutex mutex_;
  Database db_;
  std::unique_ptr<AgentStore> store_;
  const Clock& clock_;
  std::int64_t session_timeout_ms_;
  std::int64_t check_in_write_ms_;
};

}  // namespace velkar::backend
