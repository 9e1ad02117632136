/*
 * Answers token-bearing requests from the store and expires sessions that have gone quiet. logout,
 * bootstrap and sweep hold the mutex for their whole run; authenticate takes no lock itself, since
 * std::mutex is not recursive and locking again would deadlock. Store failures reach the client as
 * internal_failure, while sweep, which returns nothing, logs a failed expiry and goes on with the
 * next session.
 */
#include "service.hpp"

#include "accounts.hpp"
#include "backend_log.hpp"
#include "client_address.hpp"
#include "secrets.hpp"

namespace velkar::backend {

// The limiter and the dummy hash read config_, not the parameter, which has been moved from by
// then; config_ must therefore stay declared before them. The window is passed in milliseconds: 60
// seconds become 60000.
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
  // The outer result reports a store failure, the inner optional whether the token belongs to a
  // user.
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
  Json list = Json::array();
  for (const Node& n : *nodes) {
    auto peers = active_count(db_, n.id);
    if (!peers) return internal_failure(peers.error());
    list.push_back(node_public_json(n, *peers));
  }
  return Json{{"user", user_json(*user)}, {"nodes", std::move(list)}};
}

void Service::sweep() {
  std::lock_guard lock(mutex_);
  std::int64_t now = clock_.now_ms();
  auto idle = idle_sessions(db_, now - config_.session_timeout_secs * 1000);
  if (!idle) {
    log_line("sweep: " + idle.error());
    return;
  }
  // Billing stops at the timeout, however late the sweep comes: last seen at 10000 ms with a
  // 90-second timeout, a session is billed up to 100000 ms.
  for (SessionRow& s : *idle) {
    // The relay carried the peer until the session expired: that time is billed.
    if (auto r = end_session(s, "expired", s.last_seen_ms + config_.session_timeout_secs * 1000); !r) {
      log_line("sweep: session " + s.id + ": " + r.error());
    } else {
      log_line("session " + s.id + " expired after " + std::to_string(config_.session_timeout_secs) +
               " s without heartbeat");
    }
  }
  // Failed peer removals are retried, but not so often that a dead relay floods the log.
  constexpr std::int64_t kPeerRetryMs = 30'000;
  if (now - last_peer_retry_ms_ < kPeerRetryMs) return;
  // Stamped before the query, so a failed query also waits 30 seconds for its next try.
  last_peer_retry_ms_ = now;
  auto stale = ended_with_relay_peer(db_);
  if (!stale) return;
  for (SessionRow& s : *stale) {
    remove_relay_peer(s);
    // The row is written back once the relay_peer mark is cleared; a session still marked is left
    // for a later retry.
    if (!s.relay_peer) (void)update_session(db_, s);
  }
}

}  // namespace velkar::backend
