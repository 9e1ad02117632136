#pragma once
// Billed sessions in the store.
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "json/strict_json.hpp"
#include "store/database.hpp"

namespace velkar::backend {

struct SessionRow {
  std::string id;
  std::string user_id;
  std::string node_id;
  std::string game_id;
  std::string region;
  std::string client_version;
  std::string client_public_key;
  std::string tunnel_ip;
  std::string state;  // "active" or "ended"
  std::string end_reason;
  std::string client_reason;
  std::int64_t started_at_ms = 0;
  std::int64_t last_seen_ms = 0;
  std::optional<std::int64_t> ended_at_ms;
  std::int64_t billed_secs = 0;
  std::int64_t tx_bytes = 0;
  std::int64_t rx_bytes = 0;
  std::int64_t heartbeats = 0;
  std::optional<std::int64_t> last_ping_ms;
  double last_jitter_ms = 0;
  bool relay_peer = false;  // the client's key is (still) configured on the relay
};

Json session_json(const SessionRow& s);

std::expected<std::optional<SessionRow>, std::string> find_session(Database& db, std::string_view id);
// Filter: empty user means all users; active_only limits to running sessions.
std::expected<std::vector<SessionRow>, std::string> list_sessions(Database& db, std::string_view user_id,
                                                                  bool active_only);
std::expected<std::vector<SessionRow>, std::string> idle_sessions(Database& db, std::int64_t seen_before_ms);
std::expected<std::vector<SessionRow>, std::string> ended_with_relay_peer(Database& db);
std::expected<std::set<std::uint32_t>, std::string> active_addresses(Database& db, std::string_view node_id);
// Whether a running session holds this key on the node.
std::expected<bool, std::string> key_running_on(Database& db, std::string_view node_id, std::string_view key);
std::expected<std::uint32_t, std::string> active_count(Database& db, std::string_view node_id);

std::expected<void, std::string> insert_session(Database& db, const SessionRow& s);

// Each change below applies only while the row is still as the caller read it
// in its transaction, and says whether it applied: a step that another process
// sharing the store has taken already is never taken twice.
// The heartbeat's fields (last_seen_ms, heartbeats + 1, counters, ping), while running.
std::expected<bool, std::string> record_heartbeat(Database& db, const SessionRow& s);
// billed_secs from `was` to s.billed_secs, while running.
std::expected<bool, std::string> record_billed(Database& db, const SessionRow& s, std::int64_t was);
// state "ended" with s.end_reason and s.ended_at_ms, while running.
std::expected<bool, std::string> record_ended(Database& db, const SessionRow& s);
// The client's stop report (reason and counters), only the first one.
std::expected<bool, std::string> record_client_report(Database& db, const SessionRow& s);
// The relay peer is gone, while it was marked present.
std::expected<bool, std::string> record_relay_peer_gone(Database& db, std::string_view id);
// Forgets stale relay-peer marks for a key that a new session is about to reuse.
std::expected<void, std::string> clear_relay_peer_marks(Database& db, std::string_view node_id,
                                                        std::string_view public_key);

}  // namespace velkar::backend
