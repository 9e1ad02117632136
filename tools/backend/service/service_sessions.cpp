// Billed sessions: heartbeat, stop, and their end with the relay peer.
#include "service/accounts.hpp"
#include "common/backend_log.hpp"
#include "service/service.hpp"
#include "service/session_billing.hpp"
#include "http/session_requests.hpp"

namespace velkar::backend {

bool Service::credit_covers_next_window(std::int64_t balance_secs) const {
  // After this reply the client runs until its next heartbeat, and the relay
  // keeps the peer for the timeout after the last heartbeat it heard of.
  return balance_secs >= config_.heartbeat_interval_secs + config_.session_timeout_secs;
}

void Service::release_relay_peer(const SessionRow& ended) {
  if (!ended.relay_peer) return;
  auto node = find_node(db_, ended.node_id);
  std::unique_ptr<RelayHook> hook = node && *node ? hooks_(**node) : nullptr;
  auto tx = Transaction::begin(db_, {scope::node(ended.node_id)});
  if (!tx) {
    log_line("session " + ended.id + ": relay peer left for later: " + tx.error());
    return;
  }
  // Read again under the write lock: another process may have removed the
  // peer already, or a restart with the same key on the same node taken it over.
  auto now = reread_session(db_, ended.id);
  if (!now) return;
  if (!now->relay_peer) return;
  auto in_use = key_running_on(db_, now->node_id, now->client_public_key);
  if (!in_use) return;
  if (hook && !*in_use) {
    if (auto r = hook->remove_peer(now->client_public_key); !r) {
      log_line("session " + now->id + ": removing relay peer failed, will retry: " + r.error());
      return;
    }
  }
  // Without a node or hook the peer went with them.
  if (auto r = record_relay_peer_gone(db_, now->id); !r) return;
  if (auto r = tx->commit(); !r) log_line("session " + now->id + ": relay peer removed, not yet recorded: " + r.error());
  unrecorded_peer_drops_.erase(now->id);
}

void Service::drop_relay_peer_unrecorded(const SessionRow& s) {
  if (!s.relay_peer || unrecorded_peer_drops_.contains(s.id)) return;
  auto node = find_node(db_, s.node_id);
  std::unique_ptr<RelayHook> hook = node && *node ? hooks_(**node) : nullptr;
  if (!hook) return;
  if (auto r = hook->remove_peer(s.client_public_key); !r) {
    log_line("session " + s.id + ": removing relay peer failed: " + r.error());
    return;
  }
  unrecorded_peer_drops_.insert(s.id);
  log_line("session " + s.id + ": expired while the store cannot be written; relay peer removed, billing follows");
}

std::expected<SessionRow, ApiFailure> Service::owned_session(const User& user, const std::string& id) {
  auto found = find_session(db_, id);
  if (!found) return internal_failure(found.error());
  // Another account's session is reported exactly like a missing one.
  if (!*found || (*found)->user_id != user.id) return fail(404, "session_not_found", "unknown session");
  return **found;
}

std::expected<Service::Beat, std::string> Service::record_beat(const User& user, const HeartbeatRequest& req,
                                                               std::int64_t now) {
  auto tx = Transaction::begin(db_, {scope::account(user.id)});
  if (!tx) return std::unexpected(tx.error());
  auto s = reread_session(db_, req.session_id);
  if (!s) return std::unexpected(s.error());
  if (s->state != "active") return Beat{.session = *s, .recorded = false};
  s->last_seen_ms = now;
  s->tx_bytes = req.tx_bytes;
  s->rx_bytes = req.rx_bytes;
  s->last_ping_ms = req.ping_ms;
  s->last_jitter_ms = req.jitter_ms;
  auto beat = record_heartbeat(db_, *s);
  if (!beat) return std::unexpected(beat.error());
  auto balance = charge_session(db_, *s, now);
  if (!balance) return std::unexpected(balance.error());
  bool go_on = credit_covers_next_window(*balance);
  if (!go_on) {
    balance = finish_session(db_, *s, "credit_exhausted", now, now);
    if (!balance) return std::unexpected(balance.error());
  }
  if (auto r = tx->commit(); !r) return std::unexpected(r.error());
  return Beat{.session = *s, .recorded = true, .balance_secs = *balance, .go_on = go_on};
}

ApiResult Service::heartbeat(const Json& body, std::string_view token) {
  std::lock_guard lock(mutex_);
  auto user = authenticate(token);
  if (!user) return std::unexpected(user.error());
  auto req = read_heartbeat_request(body);
  if (!req) return std::unexpected(req.error());
  auto session = owned_session(*user, req->session_id);
  if (!session) return std::unexpected(session.error());
  auto not_active = [](const SessionRow& s) {
    return fail(409, "session_not_active", "session already ended (" + s.end_reason + ")");
  };
  if (session->state != "active") return not_active(*session);

  auto beat = record_beat(*user, *req, clock_.now_ms());
  if (!beat) {
    // A session that cannot be billed must not run on for free. The client
    // stops only on a successful reply saying so; the relay peer goes when the
    // session expires, and the time until then is billed once the store
    // takes writes again.
    log_line("session " + session->id + ": heartbeat not recorded, client told to stop: " + beat.error());
    return Json{{"ok", false}, {"balance_secs", user->balance_secs}, {"continue", false}};
  }
  if (!beat->recorded) return not_active(beat->session);
  if (!beat->go_on) {
    release_relay_peer(beat->session);
    log_line("session " + beat->session.id + " ended: credit left (" + std::to_string(beat->balance_secs) +
             " s) does not cover the next heartbeat and the timeout");
  }
  return Json{{"ok", true}, {"balance_secs", beat->balance_secs}, {"continue", beat->go_on}};
}

std::expected<Service::Stop, std::string> Service::record_stop(const User& user, const StopRequest& req,
                                                               std::int64_t now) {
  auto tx = Transaction::begin(db_, {scope::account(user.id)});
  if (!tx) return std::unexpected(tx.error());
  auto s = reread_session(db_, req.session_id);
  if (!s) return std::unexpected(s.error());
  // A stop after the backend ended the session (expiry, credit) is still
  // accepted so the client's final report is kept; nothing more is billed.
  if (s->client_reason.empty()) {
    s->client_reason = req.reason;
    s->tx_bytes = req.tx_bytes;
    s->rx_bytes = req.rx_bytes;
    if (auto r = record_client_report(db_, *s); !r) return std::unexpected(r.error());
  }
  bool running = s->state == "active";
  if (running) {
    if (auto r = finish_session(db_, *s, req.reason, now, now); !r) return std::unexpected(r.error());
  }
  if (auto r = tx->commit(); !r) return std::unexpected(r.error());
  return Stop{.session = *s, .ended_now = running};
}

ApiResult Service::stop_session(const Json& body, std::string_view token) {
  std::lock_guard lock(mutex_);
  auto user = authenticate(token);
  if (!user) return std::unexpected(user.error());
  auto req = read_stop_request(body);
  if (!req) return std::unexpected(req.error());
  auto session = owned_session(*user, req->session_id);
  if (!session) return std::unexpected(session.error());
  auto stop = record_stop(*user, *req, clock_.now_ms());
  if (!stop) return internal_failure(stop.error());
  const SessionRow& s = stop->session;
  if (stop->ended_now) {
    release_relay_peer(s);
    log_line("session " + s.id + " stopped: " + req->reason + ", billed " + std::to_string(s.billed_secs) + " s");
  }
  auto fresh = find_user_by_id(db_, user->id);
  if (!fresh || !*fresh) return internal_failure("account of session " + s.id + " cannot be read");
  return Json{{"ok", true}, {"total_billed_secs", s.billed_secs}, {"balance_secs", (*fresh)->balance_secs}};
}

}  // namespace velkar::backend
