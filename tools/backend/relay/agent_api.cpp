#include "relay/agent_api.hpp"

#include "common/backend_log.hpp"
#include "json/json_reader.hpp"
#include "relay/agent_secret.hpp"
#include "service/secrets.hpp"

namespace velkar::backend {
namespace {

// Compared against when the node has no agent, so an unknown node costs the
// same as a wrong secret.
const std::string kNoAgentDigest(64, '0');

}  // namespace

AgentApi::AgentApi(Database db, const Clock& clock, std::int64_t session_timeout_ms, std::int64_t check_in_write_ms)
    : db_(std::move(db)),
      store_(agent_store(db_)),
      clock_(clock),
      session_timeout_ms_(session_timeout_ms),
      check_in_write_ms_(check_in_write_ms) {}

ApiResult AgentApi::peers(const Json& body, std::string_view secret) {
  JsonReader r(body);
  std::string node_id = r.required<std::string>("node_id");
  bool relay_ok = r.optional<bool>("relay_ok", true);
  if (r.failed()) return fail(400, "invalid_request", r.error());
  if (node_id.empty() || node_id.size() > 64) return fail(400, "invalid_request", "node_id must have 1-64 characters");

  std::lock_guard lock(mutex_);
  auto stored = store_->secret_digest(node_id);
  if (!stored) return internal_failure(stored.error());
  std::string presented = token_digest(secret);
  bool match = same_digest(presented, stored->value_or(kNoAgentDigest));
  if (!match || !*stored || !is_agent_secret(secret)) {
    return fail(401, "unauthorized", "unknown node or wrong agent secret");
  }
  std::int64_t now = clock_.now_ms();
  // A check-in that cannot be recorded still gets its peer set: the node must
  // go on dropping the peers of ended sessions.
  if (auto w = store_->record_check_in(node_id, now, relay_ok, now - check_in_write_ms_); !w) {
    log_line("relay agent of node " + node_id + ": check-in not recorded: " + w.error());
  }
  auto wanted = store_->wanted_peers(node_id, now - session_timeout_ms_);
  if (!wanted) return internal_failure(wanted.error());
  Json peers = Json::array();
  for (const WantedPeer& p : *wanted) {
    peers.push_back(Json{{"public_key", p.public_key}, {"allowed_ip", p.tunnel_ip + "/32"}});
  }
  return Json{{"node_id", node_id}, {"peers", std::move(peers)}};
}

}  // namespace velkar::backend
