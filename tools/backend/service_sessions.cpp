// Billed sessions: start, heartbeat, stop, and their end with the relay peer.
#include <algorithm>
#include <cmath>

#include "accounts.hpp"
#include "address_pool.hpp"
#include "backend_log.hpp"
#include "nodes.hpp"
#include "request_fields.hpp"
#include "secrets.hpp"
#include "service.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"

namespace velkar::backend {
namespace {

bool is_short_text(std::string_view s) { return s.size() <= 64 && is_valid_utf8(s); }

bool is_reason(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

std::expected<bool, std::string> key_in_use(Database& db, std::string_view node_id, std::string_view key) {
  auto st = db.prepare("SELECT 1 FROM sessions WHERE state = 'active' AND node_id = ? AND client_public_key = ?");
  if (!st) return std::unexpected(st.error());
  st->bind({std::string(node_id), std::string(key)});
  return st->step();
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
  if (!node || !*node) {
    s.relay_peer = false;  // the node is gone, and its interface with it
    return;
  }
  auto hook = hooks_(**node);
  if (!hook) {
    s.relay_peer = false;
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
  if (s.relay_peer) {
    remove_relay_peer(s);
    if (!s.relay_peer) return update_session(db_, s);
  }
  return {};
}

ApiResult Service::start_session(const Json& body, std::string_view token) {
  std::lock_guard lock(mutex_);
  auto user = authenticate(token);
  if (!user) return std::unexpected(user.error());
  auto game_id = text_field(body, "game_id", true);
  if (!game_id) return std::unexpected(game_id.error());
  auto region = text_field(body, "region", true);
  if (!region) return std::unexpected(region.error());
  auto node_id = text_field(body, "node_id", true);
  if (!node_id) return std::unexpected(node_id.error());
  auto key = text_field(body, "client_public_key", true);
  if (!key) return std::unexpected(key.error());
  auto version = text_field(body, "client_version", false);
  if (!version) return std::unexpected(version.error());
  if (!is_short_text(*game_id) || !is_short_text(*region) || !is_short_text(*version)) {
    return fail(400, "invalid_request", "game_id, region and client_version must be UTF-8 of at most 64 bytes");
  }
  auto decoded = base64_decode(*key);
  if (!decoded || decoded->size() != 32) {
    return fail(400, "invalid_public_key", "client_public_key must be a base64 32-byte key");
  }

  auto node = find_node(db_, *node_id);
  if (!node) return internal_failure(node.error());
  if (!*node) return fail(404, "node_unavailable", "unknown node");
  const Node& n = **node;
  if (n.status != "online") return fail(503, "node_unavailable", "node is " + n.status);
  if (user->balance_secs <= 0) return fail(402, "insufficient_balance", "no credit left");
  auto peers = active_count(db_, n.id);
  if (!peers) return internal_failure(peers.error());
  if (*peers >= n.max_peers) return fail(503, "node_full", "node has no free peer slot");
  auto in_use = key_in_use(db_, n.id, *key);
  if (!in_use) return internal_failure(in_use.error());
  if (*in_use) return fail(409, "public_key_in_use", "this key already has a running session on the node");
  auto used = active_addresses(db_, n.id);
  if (!used) return internal_failure(used.error());
  auto address = pick_tunnel_address(n.tunnel_subnet, *used);
  if (!address) return fail(503, "node_full", "node has no free tunnel address");

  std::int64_t now = clock_.now_ms();
  SessionRow s;
  s.id = "s_" + random_hex(12);
  s.user_id = user->id;
  s.node_id = n.id;
  s.game_id = *game_id;
  s.region = *region;
  s.client_version = *version;
  s.client_public_key = *key;
  s.tunnel_ip = format_ipv4(*address);
  s.state = "active";
  s.started_at_ms = now;
  s.last_seen_ms = now;
  auto hook = hooks_(n);
  s.relay_peer = hook != nullptr;

  auto tx = Transaction::begin(db_);
  if (!tx) return internal_failure(tx.error());
  if (auto r = clear_relay_peer_marks(db_, n.id, s.client_public_key); !r) return internal_failure(r.error());
  if (auto r = insert_session(db_, s); !r) return internal_failure(r.error());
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
  return Json{{"session_id", s.id},
              {"node_id", n.id},
              {"endpoint", n.endpoint},
              {"server_public_key", n.public_key},
              {"tunnel_ip", s.tunnel_ip},
              {"tunnel_prefix", 32},
              {"mtu", n.mtu},
              {"keepalive_secs", n.keepalive_secs},
              {"balance_secs", user->balance_secs}};
}

ApiResult Service::heartbeat(const Json& body, std::string_view token) {
  std::lock_guard lock(mutex_);
  auto user = authenticate(token);
  if (!user) return std::unexpected(user.error());
  auto id = text_field(body, "session_id", true);
  if (!id) return std::unexpected(id.error());
  auto tx_bytes = counter_field(body, "tx_bytes");
  if (!tx_bytes) return std::unexpected(tx_bytes.error());
  auto rx_bytes = counter_field(body, "rx_bytes");
  if (!rx_bytes) return std::unexpected(rx_bytes.error());
  std::optional<std::int64_t> ping;
  if (auto it = body.find("ping_ms"); it != body.end() && !it->is_null()) {
    if (!it->is_number_integer() || it->get<std::int64_t>() < 0 || it->get<std::int64_t>() > INT32_MAX) {
      return fail(400, "invalid_request", "ping_ms must be null or a non-negative integer");
    }
    ping = it->get<std::int64_t>();
  }
  double jitter = 0;
  if (auto it = body.find("jitter_ms"); it != body.end()) {
    if (!it->is_number() || !std::isfinite(it->get<double>())) {
      return fail(400, "invalid_request", "jitter_ms must be a number");
    }
    jitter = it->get<double>();
  }

  auto found = find_session(db_, *id);
  if (!found) return internal_failure(found.error());
  if (!*found || (*found)->user_id != user->id) return fail(404, "session_not_found", "unknown session");
  SessionRow s = **found;
  if (s.state != "active") return fail(409, "session_not_active", "session already ended (" + s.end_reason + ")");

  std::int64_t now = clock_.now_ms();
  s.last_seen_ms = now;
  s.heartbeats += 1;
  s.tx_bytes = static_cast<std::int64_t>(*tx_bytes);
  s.rx_bytes = static_cast<std::int64_t>(*rx_bytes);
  s.last_ping_ms = ping;
  s.last_jitter_ms = jitter;
  std::int64_t balance = 0;
  {
    auto tx = Transaction::begin(db_);
    if (!tx) return internal_failure(tx.error());
    auto billed = bill(s, now);
    if (!billed) return internal_failure(billed.error());
    balance = *billed;
    if (auto r = update_session(db_, s); !r) return internal_failure(r.error());
    if (auto r = tx->commit(); !r) return internal_failure(r.error());
  }
  bool go_on = balance > 0;
  if (!go_on) {
    if (auto r = end_session(s, "credit_exhausted", now); !r) return internal_failure(r.error());
    log_line("session " + s.id + " ended: credit exhausted");
  }
  return Json{{"ok", true}, {"balance_secs", balance}, {"continue", go_on}};
}

ApiResult Service::stop_session(const Json& body, std::string_view token) {
  std::lock_guard lock(mutex_);
  auto user = authenticate(token);
  if (!user) return std::unexpected(user.error());
  auto id = text_field(body, "session_id", true);
  if (!id) return std::unexpected(id.error());
  auto reason = text_field(body, "reason", true);
  if (!reason) return std::unexpected(reason.error());
  if (!is_reason(*reason)) return fail(400, "invalid_request", "reason must be 1-64 characters from a-z, 0-9, '_'");
  auto tx_bytes = counter_field(body, "tx_bytes");
  if (!tx_bytes) return std::unexpected(tx_bytes.error());
  auto rx_bytes = counter_field(body, "rx_bytes");
  if (!rx_bytes) return std::unexpected(rx_bytes.error());

  auto found = find_session(db_, *id);
  if (!found) return internal_failure(found.error());
  if (!*found || (*found)->user_id != user->id) return fail(404, "session_not_found", "unknown session");
  SessionRow s = **found;
  // A stop after the backend ended the session (expiry, credit) is still
  // accepted so the client's final report is kept; nothing more is billed.
  if (s.state == "active" || s.client_reason.empty()) {
    s.tx_bytes = static_cast<std::int64_t>(*tx_bytes);
    s.rx_bytes = static_cast<std::int64_t>(*rx_bytes);
    s.client_reason = *reason;
  }
  if (s.state == "active") {
    if (auto r = end_session(s, *reason, clock_.now_ms()); !r) return internal_failure(r.error());
    log_line("session " + s.id + " stopped: " + *reason + ", billed " + std::to_string(s.billed_secs) + " s");
  } else if (auto r = update_session(db_, s); !r) {
    return internal_failure(r.error());
  }
  auto fresh = find_user_by_id(db_, user->id);
  if (!fresh || !*fresh) return internal_failure(fresh ? "account vanished" : fresh.error());
  return Json{{"ok", true}, {"total_billed_secs", s.billed_secs}, {"balance_secs", (*fresh)->balance_secs}};
}

}  // namespace velkar::backend
