/*
 * Holds the service's construction, token check, rate limit, logout, bootstrap and periodic sweep.
 * Public operations take the mutex once and then call private helpers, which expect it to be held
 * and must not lock it again. Store errors become internal failures in request replies, while the
 * sweep logs or skips them and carries on with its remaining work. Session expiry commits to the
 * store first and touches the relay afterwards.
 */
#include "service/service.hpp"

#include "service/accounts.hpp"
#include "common/backend_log.hpp"
#include "http/client_address.hpp"
#include "store/order_store.hpp"
#include "service/secrets.hpp"
#include "service/session_billing.hpp"
#include "relay/agent_status.hpp"
#include "store/address_counters.hpp"
#include "store/store_settings.hpp"

namespace velkar::backend {

// The dummy hash reads config_, so config_ must stay declared before it in the class. It also
// derives a hash here, so init_crypto has to run before a Service is built.
Service::Service(Database db, const Clock& clock, ServiceConfig config, RelayHookFactory hooks)
    : db_(std::move(db)),
      clock_(clock),
      config_(std::move(config)),
      hooks_(std::move(hooks)),
      // Unknown user names are checked against this so a refusal takes as long as a wrong password.
      dummy_password_hash_(hash_password("not-a-password", config_.password_iterations)) {}

std::expected<User, ApiFailure> Service::authenticate(std::string_view token) {
  auto user = find_user_by_token(db_, token);
  // Two layers: the outer one is a store error, the inner one an absent user, and only the latter
  // is the caller's 401.
  if (!user) return internal_failure(user.error());
  if (!*user) return fail(401, "unauthorized", "missing, unknown or revoked bearer token");
  return **user;
}

std::optional<ApiFailure> Service::rate_limit(const std::string& address) {
  if (config_.auth_attempts == 0) return std::nullopt;  // limiting switched off
  auto wait = count_attempt(db_, client_key(address), clock_.now_ms(), config_.auth_attempts,
                            config_.auth_window_secs * 1000);
  // An outer error means the count could not be made, and the request is then refused rather than
  // let through.
  if (!wait) return internal_failure(wait.error()).error();
  if (*wait) return ApiFailure{429, "rate_limited", "too many attempts from this address", **wait};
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

std::expected<bool, std::string> Service::expire_if_idle(const std::string& id, const std::string& user_id,
                                                        std::int64_t seen_before_ms) {
  // Declared outside the block because the relay step needs the row after the transaction has
  // ended.
  SessionRow s;
  {
    auto tx = Transaction::begin(db_, {scope::account(user_id)});
    if (!tx) return std::unexpected(tx.error());
    // The sweep's list was read before this transaction, so the row is read again under the
    // account's scope before anything is decided.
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
  // Runs only after a successful commit, so a peer is not released here for an end that was never
  // recorded.
  release_relay_peer(s);
  return true;
}

void Service::expire_idle_sessions(std::int64_t now) {
  // Every instance sweeps; the one holding the lock expires, the others skip
  // this round. Each expiry is still checked and taken in its own
  // transaction, so a sweep that races a heartbeat or a stop changes nothing.
  constexpr std::string_view kSweepLock = "velkar-backend expiry sweep";
  auto mine = db_.try_lock(kSweepLock);
  if (!mine || !*mine) return;
  // At now = 200000 ms and a 90 s timeout the cutoff is 110000 ms: a session last seen exactly
  // then is kept, one seen at 109999 ms expires.
  std::int64_t seen_before = now - config_.session_timeout_secs * 1000;
  auto idle = idle_sessions(db_, seen_before);
  // A failed query is logged and treated as an empty list, so control still reaches the unlock
  // below.
  if (!idle) log_line("sweep: " + idle.error());
  for (const SessionRow& s : idle ? *idle : std::vector<SessionRow>{}) {
    // One failing session does not stop the loop. A false result means the session no longer
    // qualified, and needs no log line.
    auto expired = expire_if_idle(s.id, s.user_id, seen_before);
    if (!expired) {
      log_line("sweep: session " + s.id + ": " + expired.error());
      drop_relay_peer_unrecorded(s);
    } else if (*expired) {
      log_line("session " + s.id + " expired after " + std::to_string(config_.session_timeout_secs) +
               " s without heartbeat");
    }
  }
  db_.unlock(kSweepLock);
}

void Service::forget_old_attempts(std::int64_t now_ms) {
  constexpr std::int64_t kAttemptSweepMs = 60'000;
  if (now_ms - last_attempt_sweep_ms_ < kAttemptSweepMs) return;
  // Set before the attempt, so a failing store is also retried only once a minute.
  last_attempt_sweep_ms_ = now_ms;
  if (auto r = forget_attempts_before(db_, now_ms - config_.auth_window_secs * 1000); !r) {
    log_line("sweep: sign-in attempts: " + r.error());
  }
}

// The peer retry stays last because its throttle returns early; a step placed after that check
// would run at most every 30 s.
void Service::sweep() {
  std::lock_guard lock(mutex_);
  std::int64_t now = clock_.now_ms();
  expire_idle_sessions(now);
  probe_store();
  expire_orders(now);
  forget_old_attempts(now);
  // Failed peer removals are retried, but not so often that a dead relay floods the log.
  constexpr std::int64_t kPeerRetryMs = 30'000;
  if (now - last_peer_retry_ms_ < kPeerRetryMs) return;
  last_peer_retry_ms_ = now;
  auto stale = ended_with_relay_peer(db_);
  if (!stale) return;
  for (const SessionRow& s : *stale) release_relay_peer(s);
}

// Compares the store's write counter with its value at the last sweep. Other writes since then
// make a probe unnecessary, unless writes are currently failing: then each sweep probes, so
// recovery is noticed.
void Service::probe_store() {
  std::uint64_t writes = db_.writes_done();
  bool wrote_since = writes != writes_at_last_sweep_;
  writes_at_last_sweep_ = writes;
  if (wrote_since && !db_.write_failing()) return;
  (void)record_store_probe(db_, clock_.now_ms());
  // Read again so the probe's own write is not taken for other activity at the next sweep, which
  // would skip every second probe on an idle service.
  writes_at_last_sweep_ = db_.writes_done();
}

}  // namespace velkar::backend
