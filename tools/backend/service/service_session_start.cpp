// Starting a billed session: admission, the account's one running session,
// and the relay peer.
#include <algorithm>

#include "service/accounts.hpp"
#include "service/address_pool.hpp"
#include "common/backend_log.hpp"
#include "net/ipv4.hpp"
#include "service/secrets.hpp"
#include "service/service.hpp"
#include "service/session_billing.hpp"
#include "http/session_requests.hpp"
#include "relay/agent_status.hpp"

namespace velkar::backend {
namespace {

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

std::expected<std::int64_t, std::string> balance_of(Database& db, const std::string& user_id) {
  auto user = find_user_by_id(db, user_id);
  if (!user) return std::unexpected(user.error());
  if (!*user) return std::unexpected("account " + user_id + " is gone");
  return (*user)->balance_secs;
}

}  // namespace

std::expected<std::string, ApiFailure> Service::admit(const Node& n, std::int64_t balance_secs,
                                                      const std::string& key) {
  if (n.status != "online") return fail(503, "node_unavailable", "node is " + n.status);
  // A session that is never heard from again runs until it expires and is
  // billed for that long: the credit must cover it.
  if (balance_secs < config_.session_timeout_secs) {
    return fail(402, "insufficient_balance",
                "a session needs at least " + std::to_string(config_.session_timeout_secs) + " s of credit");
  }
  auto peers = active_count(db_, n.id);
  if (!peers) return internal_failure(peers.error());
  if (*peers >= n.max_peers) return fail(503, "node_full", "node has no free peer slot");
  auto in_use = key_running_on(db_, n.id, key);
  if (!in_use) return internal_failure(in_use.error());
  if (*in_use) return fail(409, "public_key_in_use", "this key already has a running session on the node");
  auto used = active_addresses(db_, n.id);
  if (!used) return internal_failure(used.error());
  auto address = pick_tunnel_address(n.tunnel_subnet, *used);
  if (!address) return fail(503, "node_full", "node has no free tunnel address");
  return format_ipv4(*address);
}

std::expected<std::vector<SessionRow>, std::string> Service::close_running_sessions(const User& user,
                                                                                    std::int64_t now_ms) {
  auto running = list_sessions(db_, user.id, /*active_only=*/true);
  if (!running) return std::unexpected(running.error());
  for (SessionRow& s : *running) {
    if (auto r = finish_session(db_, s, "replaced", now_ms, now_ms); !r) return std::unexpected(r.error());
  }
  return running;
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
  auto agent = apply_agent_status(db_, **node, clock_.now_ms(), config_.agent_offline_ms);
  if (!agent) return internal_failure(agent.error());
  const Node& n = **node;

  std::int64_t now = clock_.now_ms();
  // The account's scope keeps its one running session one across processes;
  // the node's keeps its peer count, keys and tunnel addresses consistent.
  auto tx = Transaction::begin(db_, {scope::account(user->id), scope::node(n.id)});
  if (!tx) return internal_failure(tx.error());
  // An account runs one session at a time: a new start ends the running one,
  // billed to now. Inside the transaction, so a refused start leaves it running.
  auto replaced = close_running_sessions(*user, now);
  if (!replaced) return internal_failure(replaced.error());
  auto balance = balance_of(db_, user->id);
  if (!balance) return internal_failure(balance.error());
  auto tunnel_ip = admit(n, *balance, req->client_public_key);
  if (!tunnel_ip) return std::unexpected(tunnel_ip.error());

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
    // The rollback leaves a replaced session with this key on this node running: its peer stays.
    bool handed_over = std::ranges::any_of(*replaced, [&](const SessionRow& old) {
      return old.node_id == n.id && old.client_public_key == s.client_public_key;
    });
    if (hook && !handed_over) (void)hook->remove_peer(s.client_public_key);
    return internal_failure(r.error());
  }
  for (const SessionRow& old : *replaced) {
    // The same key on the same node is now the new session's peer (the marks
    // were cleared above), so this removes only a peer no session holds.
    release_relay_peer(old);
    log_line("session " + old.id + " replaced by " + s.id + ", billed " + std::to_string(old.billed_secs) + " s");
  }
  log_line("session " + s.id + " started: user " + s.user_id + ", node " + n.id + ", tunnel " + s.tunnel_ip);
  return start_reply(s, n, *balance);
}

}  // namespace velkar::backend
