#include "service/service.hpp"

#include "service/accounts.hpp"
#include "common/backend_log.hpp"
#include "http/client_address.hpp"
#include "service/orders.hpp"
#include "service/secrets.hpp"
#include "service/session_billing.hpp"
#include "relay/agent_status.hpp"

namespace velkar::backend {

Service::Service(Database db, const Clock& clock, ServiceConfig config, RelayHookFactory hooks)
    : db_(std::move(db)),
      clock_(clock),
      config_(std::move(config)),
      hooks_(std::move(hooks)),
      auth_limiter_(config_.auth_attempts, config_.auth_window_secs * 1000),
      // Unknown user names are checked against this so a refusal takes as long as a wrong password.
      dummy_password_hash_(hash_password("not-a-password", config_.password_iterations)) {}

std::expected<User, ApiFailure> Service::authenticate(std::string_view token) {
  auto user = find_user_by_token(db_, token);
  if (!user) return internal_failure(user.error());
  if (!*user) return fail(401, "unauthorized", "missing, unknown or revoked bearer token");
  return **user;
}

std::optional<ApiFailure> Service::rate_limit(const std::string& address) {
  if (auto wait = auth_limiter_.attempt(client_key(address), clock_.now_ms())) {
    return ApiFailure{429, "rate_limited", "too many attempts from this address", *wait};
  }
  return std::nullopt;
}

ApiResult Service::logout(std::string_view token) {
  std::lock_guard lock(mutex_);
  auto user = authenticate(token);
  if (!user) return std::unexpected(user.error());
  if (auto r = revoke_token(db_, token); !r) return internal_failure(r.error());
  return Json{{"ok", true}};
}

ApiResult Service::bootstrap(std::string_view token) {
  std::lock_guard lock(mutex_);
  auto user = authenticate(token);
  if (!user) return std::unexpected(user.error());
  auto nodes = load_nodes(db_);
  if (!nodes) return internal_failure(nodes.error());
  auto agents = apply_agent_status(db_, *nodes, clock_.now_ms(), config_.agent_offline_ms);
  if (!agents) return internal_failure(agents.error());
  Json list = Json::array();
  for (const Node& n : *nodes) {
    auto peers = active_count(db_, n.id);
    if (!peers) return internal_failure(peers.error());
    list.push_back(node_public_json(n, *peers));
  }
  return Json{{"user", user_json(*user)}, {"nodes", std::move(list)}};
}

std::expected<bool, std::string> Service::expire_if_idle(const std::string& id, std::int64_t seen_before_ms) {
  SessionRow s;
  {
    auto tx = Transaction::begin(db_);
    if (!tx) return std::unexpected(tx.error());
    auto now = reread_session(db_, id);
    if (!now) return std::unexpected(now.error());
    // Another process's sweep, a heartbeat or a stop came first.
    if (now->state != "active" || now->last_seen_ms >= seen_before_ms) return false;
    s = *now;
    // The relay carried the peer until the session expired: that time is billed.
    std::int64_t expired_at = s.last_seen_ms + config_.session_timeout_secs * 1000;
    if (auto r = finish_session(db_, s, "expired", expired_at, clock_.now_ms()); !r) return std::unexpected(r.error());
    if (auto r = tx->commit(); !r) return std::unexpected(r.error());
  }
  release_relay_peer(s);
  return true;
}

void Service::sweep() {
  std::lock_guard lock(mutex_);
  std::int64_t now = clock_.now_ms();
  std::int64_t seen_before = now - config_.session_timeout_secs * 1000;
  auto idle = idle_sessions(db_, seen_before);
  if (!idle) log_line("sweep: " + idle.error());
  for (const SessionRow& s : idle ? *idle : std::vector<SessionRow>{}) {
    auto expired = expire_if_idle(s.id, seen_before);
    if (!expired) {
      log_line("sweep: session " + s.id + ": " + expired.error());
      drop_relay_peer_unrecorded(s);
    } else if (*expired) {
      log_line("session " + s.id + " expired after " + std::to_string(config_.session_timeout_secs) +
               " s without heartbeat");
    }
  }
  probe_store();
  expire_orders(now);
  // Failed peer removals are retried, but not so often that a dead relay floods the log.
  constexpr std::int64_t kPeerRetryMs = 30'000;
  if (now - last_peer_retry_ms_ < kPeerRetryMs) return;
  last_peer_retry_ms_ = now;
  auto stale = ended_with_relay_peer(db_);
  if (!stale) return;
  for (const SessionRow& s : *stale) release_relay_peer(s);
}

void Service::probe_store() {
  std::uint64_t writes = db_.writes_done();
  bool wrote_since = writes != writes_at_last_sweep_;
  writes_at_last_sweep_ = writes;
  if (wrote_since && !db_.write_failing()) return;
  auto tx = Transaction::begin(db_);
  if (!tx) return;
  auto st = db_.prepare(
      "INSERT INTO settings(name, value) VALUES('store_probe', ?) "
      "ON CONFLICT(name) DO UPDATE SET value = excluded.value");
  if (!st) return;
  st->bind({clock_.now_ms()});
  if (!st->run()) return;
  (void)tx->commit();
  writes_at_last_sweep_ = db_.writes_done();
}

}  // namespace velkar::backend
