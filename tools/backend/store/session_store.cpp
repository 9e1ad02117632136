/*
 * Stores sessions and their changes of state. Reads of whole rows go through query, which turns
 * each into a SessionRow; counts and yes/no questions have their own small statements. Most
 * changes go through changed_one, whose WHERE clause names the state the caller expects, so the
 * bool result tells whether this caller made the change. No transaction is opened here; a caller
 * that combines several steps brings its own.
 */
#include "store/session_store.hpp"

#include "net/ipv4.hpp"
#include "store/store_schema.hpp"
#include "util/text.hpp"

namespace velkar::backend {
namespace {

// read_row picks columns by position, 0 for id up to 20 for relay_peer, so a column added or moved
// here must be changed there too.
constexpr std::string_view kColumns =
    "id, user_id, node_id, game_id, region, client_version, client_public_key, tunnel_ip, state, "
    "end_reason, client_reason, started_at_ms, last_seen_ms, ended_at_ms, billed_secs, tx_bytes, rx_bytes, "
    "heartbeats, last_ping_ms, last_jitter_ms, relay_peer";

SessionRow read_row(const Statement& s) {
  SessionRow r;
  r.id = s.text(0);
  r.user_id = s.text(1);
  r.node_id = s.text(2);
  r.game_id = s.text(3);
  r.region = s.text(4);
  r.client_version = s.text(5);
  r.client_public_key = s.text(6);
  r.tunnel_ip = s.text(7);
  r.state = s.text(8);
  // NULL reasons read as empty strings, the counterpart of text_or_null.
  r.end_reason = s.text(9);
  r.client_reason = s.text(10);
  r.started_at_ms = s.integer(11);
  r.last_seen_ms = s.integer(12);
  // Left unset for NULL, because integer() would give 0, which looks like a real time.
  if (!s.is_null(13)) r.ended_at_ms = s.integer(13);
  r.billed_secs = s.integer(14);
  r.tx_bytes = s.integer(15);
  r.rx_bytes = s.integer(16);
  r.heartbeats = s.integer(17);
  if (!s.is_null(18)) r.last_ping_ms = s.integer(18);
  r.last_jitter_ms = s.real(19);
  r.relay_peer = s.integer(20) != 0;
  return r;
}

// `where` becomes part of the SQL, so values belong in args. Rows are collected until step reports
// the end; an error midway drops those already read.
std::expected<std::vector<SessionRow>, std::string> query(Database& db, const std::string& where,
                                                          std::initializer_list<SqlValue> args) {
  auto st = db.prepare("SELECT " + std::string(kColumns) + " FROM sessions " + where);
  if (!st) return std::unexpected(st.error());
  st->bind(args);
  std::vector<SessionRow> rows;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return rows;
    rows.push_back(read_row(*st));
  }
}

// Storing empty text as NULL is what the "client_reason IS NULL" test in record_client_report
// depends on.
SqlValue text_or_null(const std::string& s) { return s.empty() ? SqlValue{} : SqlValue{s}; }
SqlValue int_or_null(const std::optional<std::int64_t>& v) { return v ? SqlValue{*v} : SqlValue{}; }

}  // namespace

// The same keys are present for each session: empty reasons and unset optionals are written as an
// empty Json() instead of being left out.
Json session_json(const SessionRow& s) {
  return Json{{"session_id", s.id},
              {"user_id", s.user_id},
              {"node_id", s.node_id},
              {"game_id", s.game_id},
              {"region", s.region},
              {"client_version", s.client_version},
              {"client_public_key", s.client_public_key},
              {"tunnel_ip", s.tunnel_ip},
              {"state", s.state},
              {"end_reason", s.end_reason.empty() ? Json() : Json(s.end_reason)},
              {"client_reason", s.client_reason.empty() ? Json() : Json(s.client_reason)},
              {"started_at_ms", s.started_at_ms},
              {"last_seen_ms", s.last_seen_ms},
              {"ended_at_ms", s.ended_at_ms ? Json(*s.ended_at_ms) : Json()},
              {"billed_secs", s.billed_secs},
              {"tx_bytes", s.tx_bytes},
              {"rx_bytes", s.rx_bytes},
              {"heartbeats", s.heartbeats},
              {"last_ping_ms", s.last_ping_ms ? Json(*s.last_ping_ms) : Json()},
              {"last_jitter_ms", s.last_jitter_ms},
              {"relay_peer", s.relay_peer}};
}

std::expected<std::optional<SessionRow>, std::string> find_session(Database& db, std::string_view id) {
  auto rows = query(db, "WHERE id = ?", {std::string(id)});
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::optional<SessionRow>{};
  return std::optional<SessionRow>{std::move(rows->front())};
}

std::expected<std::vector<SessionRow>, std::string> list_sessions(Database& db, std::string_view user_id,
                                                                  bool active_only) {
  // The user id is bound twice, for the all-users test and for the match, so one SQL text serves
  // both cases.
  std::string where = "WHERE (? = '' OR user_id = ?)";
  if (active_only) where += " AND state = 'active'";
  // The second sort key settles the order of sessions that started in the same millisecond.
  return query(db, where + " ORDER BY started_at_ms, " + std::string(row_order(db)), {std::string(user_id), std::string(user_id)});
}

// The limit is exclusive: a session last seen exactly at seen_before_ms is not idle yet.
std::expected<std::vector<SessionRow>, std::string> idle_sessions(Database& db, std::int64_t seen_before_ms) {
  return query(db, "WHERE state = 'active' AND last_seen_ms < ?", {seen_before_ms});
}

// Finds sessions whose relay peer still has to be removed; record_relay_peer_gone takes a row off
// this list.
std::expected<std::vector<SessionRow>, std::string> ended_with_relay_peer(Database& db) {
  return query(db, "WHERE state = 'ended' AND relay_peer = 1", {});
}

std::expected<std::set<std::uint32_t>, std::string> active_addresses(Database& db, std::string_view node_id) {
  auto rows = query(db, "WHERE state = 'active' AND node_id = ?", {std::string(node_id)});
  if (!rows) return std::unexpected(rows.error());
  std::set<std::uint32_t> out;
  for (const SessionRow& r : *rows) {
    // A stored address that does not parse is left out, so the set holds only usable IPv4 values.
    if (auto a = parse_ipv4(r.tunnel_ip)) out.insert(*a);
  }
  return out;
}

std::expected<bool, std::string> key_running_on(Database& db, std::string_view node_id, std::string_view key) {
  auto st = db.prepare("SELECT 1 FROM sessions WHERE state = 'active' AND node_id = ? AND client_public_key = ?");
  if (!st) return std::unexpected(st.error());
  st->bind({std::string(node_id), std::string(key)});
  // The row's content is not needed: step returns true when a match exists and false when none
  // does.
  return st->step();
}

std::expected<std::uint32_t, std::string> active_count(Database& db, std::string_view node_id) {
  auto st = db.prepare("SELECT COUNT(*) FROM sessions WHERE state = 'active' AND node_id = ?");
  if (!st) return std::unexpected(st.error());
  st->bind({std::string(node_id)});
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  // COUNT(*) without grouping yields one row even for no matches, so only errors are checked
  // above.
  return static_cast<std::uint32_t>(st->integer(0));
}

std::expected<void, std::string> insert_session(Database& db, const SessionRow& s) {
  // Fields of s outside this list, such as billed_secs, the byte counters and the end reason, are
  // not written; those columns start with the table's defaults.
  auto st = db.prepare(
      "INSERT INTO sessions(id, user_id, node_id, game_id, region, client_version, client_public_key, tunnel_ip, "
      "state, started_at_ms, last_seen_ms, relay_peer) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  if (!st) return std::unexpected(st.error());
  // The order must follow the column list above. relay_peer is stored as 1 or 0 because the
  // queries compare it with those numbers.
  st->bind({s.id, s.user_id, s.node_id, s.game_id, s.region, s.client_version, s.client_public_key, s.tunnel_ip,
            s.state, s.started_at_ms, s.last_seen_ms, std::int64_t{s.relay_peer ? 1 : 0}});
  return st->run();
}

namespace {

// Returns false, not an error, when the WHERE clause no longer matches, meaning that the step was
// already taken or the row is gone. changes() is read straight after the run, before another
// statement can replace it.
std::expected<bool, std::string> changed_one(Database& db, std::string_view sql,
                                             std::initializer_list<SqlValue> args) {
  auto st = db.prepare(sql);
  if (!st) return std::unexpected(st.error());
  st->bind(args);
  if (auto r = st->run(); !r) return std::unexpected(r.error());
  return db.changes() == 1;
}

}  // namespace

// The heartbeat count is raised in SQL from the stored value, and s.heartbeats is ignored; the
// byte counters are overwritten with the totals in s.
std::expected<bool, std::string> record_heartbeat(Database& db, const SessionRow& s) {
  return changed_one(db,
                     "UPDATE sessions SET last_seen_ms = ?, heartbeats = heartbeats + 1, tx_bytes = ?, rx_bytes = ?, "
                     "last_ping_ms = ?, last_jitter_ms = ? WHERE id = ? AND state = 'active'",
                     {s.last_seen_ms, s.tx_bytes, s.rx_bytes, int_or_null(s.last_ping_ms), s.last_jitter_ms, s.id});
}

// A compare-and-set on billed_secs. If two processes both read 60 and want 120, the first update
// matches; the second finds 120 instead of 60 and gets false, so it must not charge for those
// seconds.
std::expected<bool, std::string> record_billed(Database& db, const SessionRow& s, std::int64_t was) {
  return changed_one(db, "UPDATE sessions SET billed_secs = ? WHERE id = ? AND state = 'active' AND billed_secs = ?",
                     {s.billed_secs, s.id, was});
}

// An ended row no longer matches, so the first end reason and time stay.
std::expected<bool, std::string> record_ended(Database& db, const SessionRow& s) {
  return changed_one(db,
                     "UPDATE sessions SET state = 'ended', end_reason = ?, ended_at_ms = ? "
                     "WHERE id = ? AND state = 'active'",
                     {text_or_null(s.end_reason), int_or_null(s.ended_at_ms), s.id});
}

// The state is not tested, so a report may arrive after the session has ended. An empty reason is
// stored as NULL and leaves the row open for a later report.
std::expected<bool, std::string> record_client_report(Database& db, const SessionRow& s) {
  return changed_one(db,
                     "UPDATE sessions SET client_reason = ?, tx_bytes = ?, rx_bytes = ? "
                     "WHERE id = ? AND client_reason IS NULL",
                     {text_or_null(s.client_reason), s.tx_bytes, s.rx_bytes, s.id});
}

std::expected<bool, std::string> record_relay_peer_gone(Database& db, std::string_view id) {
  return changed_one(db, "UPDATE sessions SET relay_peer = 0 WHERE id = ? AND relay_peer = 1", {std::string(id)});
}

std::expected<void, std::string> clear_relay_peer_marks(Database& db, std::string_view node_id,
                                                        std::string_view public_key) {
  // Several old sessions may carry the mark, and none is fine too, so the number of changed rows
  // is not checked. Running sessions keep theirs.
  auto st = db.prepare(
      "UPDATE sessions SET relay_peer = 0 WHERE state = 'ended' AND node_id = ? AND client_public_key = ?");
  if (!st) return std::unexpected(st.error());
  st->bind({std::string(node_id), std::string(public_key)});
  return st->run();
}

}  // namespace velkar::backend
