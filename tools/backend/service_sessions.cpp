// Billed sessions: start, heartbeat, stop, and their end with the relay peer.
#include <algorithm>

#include "accounts.hpp"
#include "address_pool.hpp"
#include "backend_log.hpp"
#include "net/ipv4.hpp"
#include "secrets.hpp"
#include "service.hpp"
#include "session_requests.hpp"
#include "util/text.hpp"

namespace velkar::backend {
namespace {

std::expected<bool, std::string> key_in_use(Database& db, std::string_view node_id, std::string_view key) {
  auto st = db.prepare("SELECT 1 FROM sessions WHERE state = 'active' AND node_id = ? AND client_public_key = ?");
  if (!st) return std::unexpected(st.error());
  st->bind({std::string(node_id), std::string(key)});
  return st->step();
}

Json start_reply(const SessionRow& s, const Node& n, std::int64_t balance_secs) {
  return Json{{"session_id", s.id},
              {"node_id", n.id},
              {"endpoint", n.endpoint},
              {"server_public_key", n.public_key},
              {"tunnel_ip", s.tunnel_ip},
              {"tunnel_prefix", 32},
              {"mtu", n.mtu},
              {"keepalive_secs", n.keepalive_secs},
              {"balance_secs", balance_secs}};
}

}  // namespace

std::expected<std::int64_t, std::string> Service::bill(SessionRow& s, std::int64_t until_ms) {
  auto user = find_user_by_id(db_, s.user_id);
  if (!user) return std::unexpected(user.error());
  if (!*user) return std::unexpected("session " + s.id + " has no account");
  std::int64_t balance = (*user)->balance_secs;
  // Whole seconds since the start, so rounding never accumulates across heartbeats.
  std::int64_t due = std::max<std::int64_t>(0, (until_ms - s.started_at_ms) / 1000) - s.billed_secs;
  if (due <= 0) return balance;
  std::int64_t charge = std::min(due, balance);
  if (auto r = set_balance(db_, s.user_id, balance - charge); !r) return std::unexpected(r.error());
  s.billed_secs += charge;
  return balance - charge;
}

void Service::remove_relay_peer(SessionRow& s) {
  if (!s.relay_peer) return;
  auto node = find_node(db_, s.node_id);
  std::unique_ptr<RelayHook> hook = node && *node ? hooks_(**node) : nullptr;
  if (!hook) {
    s.relay_peer = false;  // the node, or its hook, is gone and the peer with it
    return;
  }
  if (auto r = hook->remove_peer(s.client_public_key); !r) {
    log_line("session " + s.id + ": removing relay peer failed, will retry: " + r.error());
    return;
  }
  s.relay_peer = false;
}

std::expected<void, std::string> Service::end_session(SessionRow& s, std::string_view reason, std::int64_t until_ms) {
  {
    auto tx = Transaction::begin(db_);
    if (!tx) return std::unexpected(tx.error());
    auto balance = bill(s, until_ms);
    if (!balance) return std::unexpected(balance.error());
    s.state = "ended";
    s.end_reason = std::string(reason);
    s.ended_at_ms = clock_.now_ms();
    if (auto r = update_session(db_, s); !r) return r;
    if (auto r = tx->commit(); !r) return r;
  }
  // The address is free once the row says ended; the peer goes after the commit.
  if (!s.relay_peer) return {};
  remove_relay_peer(s);
  return s.relay_peer ? std::expected<void, std::string>{} : update_session(db_, s);
}

std::expected<std::string, ApiFailure> Service::admit(const Node& n, const User& user, const std::string& key) {
  if (n.status != "online") return fail(503, "node_unavailable", "node is " + n.status);
  if (user.balance_secs <= 0) return fail(402, "insufficient_balance", "no credit left");
  auto peers = active_count(db_, n.id);
  if (!peers) return internal_failure(peers.error());
  if (*peers >= n.max_peers) return fail(503, "node_full", "node has no free peer slot");
  auto in_use = key_in_use(db_, n.id, key);
  if (!in_use) return internal_failure(in_use.error());
  if (*in_use) return fail(409, "public_key_in_use", "this key already has a running session on the node");
  auto used = active_addresses(db_, n.id);
  if (!used) return internal_failure(used.error());
  auto address = pick_tunnel_address(n.tunnel_subnet, *used);
  if (!address) return fail(503, "node_full", "node has no free tunnel address");
  return format_ipv4(*address);
}

ApiResult Service::start_session(const Json& body, std::string_view token) {
  std::lock_guard lock(mutex_);
  auto user = authenticate(token);
  if (!user) return std::unexpected(user.error());
  auto req = read_start_request(body);
  if (!req) return std::unexpected(req.error());
  auto node = find_node(db_, req->node_id);
  if (!node) return internal_failure(node.error());
  if (!*node) return fail(404, "node_unavailable", "unknown node");
  const Node& n = **node;
  auto tunnel_ip = admit(n, *user, req->client_public_key);
  if (!tunnel_ip) return std::unexpected(tunnel_ip.error());

  std::int64_t now = clock_.now_ms();
  SessionRow s{.id = "s_" + random_hex(12),
               .user_id = user->id,
               .node_id = n.id,
               .game_id = req->game_id,
               .region = req->region,
               .client_version = req->client_version,
               .client_public_key = req->client_public_key,
               .tunnel_ip = *tunnel_ip,
               .state = "active",
               .started_at_ms = now,
               .last_seen_ms = now};
  auto hook = hooks_(n);
  s.relay_peer = hook != nullptr;

  auto tx = Transaction::begin(db_);
  if (!tx) return internal_failure(tx.error());
  if (auto r = clear_relay_peer_marks(db_, n.id, s.client_public_key); !r) return internal_failure(r.error());
  if (auto r = insert_session(db_, s); !r) return internal_failure(r.error());
  // The peer is added inside the transaction: if the relay refuses, the rollback
  // leaves no session, no address and no charge behind.
  if (hook) {
    if (auto r = hook->add_peer(s.client_public_key, s.tunnel_ip); !r) {
      log_line("session start on node " + n.id + " refused: " + r.error());
      return fail(502, "relay_agent_unreachable", "the relay did not accept the peer");
    }
  }
  if (auto r = tx->commit(); !r) {
    if (hook) (void)hook->remove_peer(s.client_public_key);
    return internal_failure(r.error());
  }
  log_line("session " + s.id + " started: user " + s.user_id + ", node " + n.id + ", tunnel " + s.tunnel_ip);
  return start_reply(s, n, user->balance_secs);
}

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
  auto tx = Transaction::begin(db_);
  if (!tx) return internal_failure(tx.error());
  auto balance = bill(s, now);
  if (!balance) return internal_failure(balance.error());
  if (auto r = update_session(db_, s); !r) return internal_failure(r.error());
  if (auto r = tx->commit(); !r) return internal_failure(r.error());
  bool go_on = *balance > 0;
  if (!go_on) {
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
    s.client_reason = req->reason;
  }
  if (s.state == "active") {
    if (auto r = end_session(s, req->reason, clock_.now_ms()); !r) return internal_failure(r.error());
    log_line("session " + s.id + " stopped: " + req->reason + ", billed " + std::to_string(s.billed_secs) + " s");
  } else if (auto r = update_session(db_, s); !r) {
    return internal_failure(r.error());
  }
  auto fresh = find_user_by_id(db_, user->id);
  if (!fresh || !*fresh) return internal_failure("account of session " + s.id + " cannot be read");
  return Json{{"ok", true}, {"total_billed_secs", s.billed_secs}, {"balance_secs", (*fresh)->balance_secs}};
}

}  // namespace velkar::backend
