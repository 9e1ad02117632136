// Billed sessions: heartbeat, stop, billing, and their end with the relay peer.
#include <algorithm>

#include "accounts.hpp"
#include "backend_log.hpp"
#include "service.hpp"
#include "session_requests.hpp"

namespace velkar::backend {

// Charges the time used up to until_ms and returns the balance left. It writes the balance but
// changes billed_secs only in memory, so the caller must save the session in the same transaction,
// or the two would disagree about what was paid. For example, 65.9 s after the start with 60 s
// billed, 5 s are due; a balance of 3 pays 3, billed_secs becomes 63 and the result is 0.
std::expected<std::int64_t, std::string> Service::bill(SessionRow& s, std::int64_t until_ms) {
  auto user = find_user_by_id(db_, s.user_id);
  if (!user) return std::unexpected(user.error());
  if (!*user) return std::unexpected("session " + s.id + " has no account");
  std::int64_t balance = (*user)->balance_secs;
  // Whole seconds since the start, so rounding never accumulates across heartbeats.
  std::int64_t due = std::max<std::int64_t>(0, (until_ms - s.started_at_ms) / 1000) - s.billed_secs;
  // A second call within the same second, or a clock that moved back, charges nothing and refunds
  // nothing.
  if (due <= 0) return balance;
  std::int64_t charge = std::min(due, balance);
  if (auto r = set_balance(db_, s.user_id, balance - charge); !r) return std::unexpected(r.error());
  s.billed_secs += charge;
  return balance - charge;
}

// Only the flag in memory changes here; release_relay_peer writes it to the store.
void Service::remove_relay_peer(SessionRow& s) {
  if (!s.relay_peer) return;
  auto node = find_node(db_, s.node_id);
  std::unique_ptr<RelayHook> hook = node && *node ? hooks_(**node) : nullptr;
  if (!hook) {
    s.relay_peer = false;  // the node, or its hook, is gone and the peer with it
    return;
  }
  // On failure relay_peer stays true, which is what lets a later call try the removal again.
  if (auto r = hook->remove_peer(s.client_public_key); !r) {
    log_line("session " + s.id + ": removing relay peer failed, will retry: " + r.error());
    return;
  }
  s.relay_peer = false;
}

// Opens no transaction of its own: the caller must hold one so that the final charge and the ended
// state are stored together. Billing stops at until_ms, while ended_at_ms is the current time, so
// the two may differ.
std::expected<void, std::string> Service::close_session(SessionRow& s, std::string_view reason,
                                                       std::int64_t until_ms) {
  auto balance = bill(s, until_ms);
  if (!balance) return std::unexpected(balance.error());
  s.state = "ended";
  s.end_reason = std::string(reason);
  s.ended_at_ms = clock_.now_ms();
  return update_session(db_, s);
}

// The inner block finishes the transaction before the relay is contacted, so a slow or failing
// hook neither holds the store's write lock nor undoes the ended state. After an error s may
// already differ from its row and must not be saved.
std::expected<void, std::string> Service::end_session(SessionRow& s, std::string_view reason, std::int64_t until_ms) {
  {
    auto tx = Transaction::begin(db_);
    if (!tx) return std::unexpected(tx.error());
    if (auto r = close_session(s, reason, until_ms); !r) return r;
    if (auto r = tx->commit(); !r) return r;
  }
  // The address is free once the row says ended; the peer goes after the commit.
  return release_relay_peer(s);
}

// A peer that could not be removed is not an error for the caller: the session has ended, and its
// row still says relay_peer. The row is rewritten only when the flag was cleared.
std::expected<void, std::string> Service::release_relay_peer(SessionRow& s) {
  if (!s.relay_peer) return {};
  remove_relay_peer(s);
  return s.relay_peer ? std::expected<void, std::string>{} : update_session(db_, s);
}

// The caller gets a copy of the row, so its changes last only once update_session has run.
std::expected<SessionRow, ApiFailure> Service::owned_session(const User& user, const std::string& id) {
  auto found = find_session(db_, id);
  if (!found) return internal_failure(found.error());
  // Another account's session is reported exactly like a missing one.
  if (!*found || (*found)->user_id != user.id) return fail(404, "session_not_found", "unknown session");
  return **found;
}

ApiResult Service::heartbeat(const Json& body, std::string_view token) {
  std::lock_guard lock(mutex_);
  auto user = authenticate(token);
  if (!user) return std::unexpected(user.error());
  auto req = read_heartbeat_request(body);
  if (!req) return std::unexpected(req.error());
  auto session = owned_session(*user, req->session_id);
  if (!session) return std::unexpected(session.error());
  SessionRow& s = *session;
  if (s.state != "active") return fail(409, "session_not_active", "session already ended (" + s.end_reason + ")");

  std::int64_t now = clock_.now_ms();
  s.last_seen_ms = now;
  s.heartbeats += 1;
  s.tx_bytes = req->tx_bytes;
  s.rx_bytes = req->rx_bytes;
  s.last_ping_ms = req->ping_ms;
  s.last_jitter_ms = req->jitter_ms;
  // The charge and the session row commit together; an early return rolls back both. This
  // transaction must be finished before end_session begins another.
  auto tx = Transaction::begin(db_);
  if (!tx) return internal_failure(tx.error());
  auto balance = bill(s, now);
  if (!balance) return internal_failure(balance.error());
  if (auto r = update_session(db_, s); !r) return internal_failure(r.error());
  if (auto r = tx->commit(); !r) return internal_failure(r.error());
  bool go_on = *balance > 0;
  if (!go_on) {
    // end_session bills again up to the same moment, but with the balance at 0 it can charge
    // nothing more.
    if (auto r = end_session(s, "credit_exhausted", now); !r) return internal_failure(r.error());
    log_line("session " + s.id + " ended: credit exhausted");
  }
  return Json{{"ok", true}, {"balance_secs", *balance}, {"continue", go_on}};
}

ApiResult Service::stop_session(const Json& body, std::string_view token) {
  std::lock_guard lock(mutex_);
  auto user = authenticate(token);
  if (!user) return std::unexpected(user.error());
  auto req = read_stop_request(body);
  if (!req) return std::unexpected(req.error());
  auto session = owned_session(*user, req->session_id);
  if (!session) return std::unexpected(session.error());
  SessionRow& s = *session;
  // A stop after the backend ended the session (expiry, credit) is still
  // accepted so the client's final report is kept; nothing more is billed.
  if (s.state == "active" || s.client_reason.empty()) {
    s.tx_bytes = req->tx_bytes;
    s.rx_bytes = req->rx_bytes;
    // A non-empty client_reason also marks the report as received, so a repeated stop on an ended
    // session leaves the byte counts as they are.
    s.client_reason = req->reason;
  }
  if (s.state == "active") {
    if (auto r = end_session(s, req->reason, clock_.now_ms()); !r) return internal_failure(r.error());
    log_line("session " + s.id + " stopped: " + req->reason + ", billed " + std::to_string(s.billed_secs) + " s");
  } else if (auto r = update_session(db_, s); !r) {
    return internal_failure(r.error());
  }
  // The user loaded at the start still carries the balance from before the final charge, so it is
  // read again for the reply.
  auto fresh = find_user_by_id(db_, user->id);
  if (!fresh || !*fresh) return internal_failure("account of session " + s.id + " cannot be read");
  return Json{{"ok", true}, {"total_billed_secs", s.billed_secs}, {"balance_secs", (*fresh)->balance_secs}};
}

}  // namespace velkar::backend
