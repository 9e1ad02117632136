// The relay agents' tables and queries on SQLite.
#include "relay/agent_store.hpp"

namespace velkar::backend {
namespace {

// The secret itself never reaches the store, only its SHA-256 digest.
constexpr const char* kAgentSchema = R"SQL(
CREATE TABLE IF NOT EXISTS node_agents(
  node_id TEXT PRIMARY KEY,
  secret_digest TEXT NOT NULL,
  registered_at_ms INTEGER NOT NULL,
  last_check_in_ms INTEGER,
  relay_ok INTEGER NOT NULL DEFAULT 1);
)SQL";

// Runs each operation as one statement with no explicit transaction; SQLite makes a single
// statement atomic by itself. The table from create_agent_tables has to exist first, since
// preparing a statement against a missing table fails. The Database is held by reference and must
// outlive this object.
class SqliteAgentStore final : public AgentStore {
 public:
  explicit SqliteAgentStore(Database& db) : db_(db) {}

  std::expected<void, std::string> register_agent(std::string_view node_id, std::string_view digest,
                                                  std::int64_t now_ms) override {
    // On a conflict only the digest changes, so the old registration time and check-in state
    // survive a new secret. For a new row the columns not named here start as NULL for
    // last_check_in_ms and 1 for relay_ok.
    auto st = db_.prepare(
        "INSERT INTO node_agents(node_id, secret_digest, registered_at_ms) VALUES(?, ?, ?) "
        "ON CONFLICT(node_id) DO UPDATE SET secret_digest = excluded.secret_digest");
    if (!st) return std::unexpected(st.error());
    st->bind({std::string(node_id), std::string(digest), now_ms});
    return st->run();
  }

  std::expected<bool, std::string> remove_agent(std::string_view node_id) override {
    auto st = db_.prepare("DELETE FROM node_agents WHERE node_id = ?");
    if (!st) return std::unexpected(st.error());
    st->bind({std::string(node_id)});
    if (auto r = st->run(); !r) return std::unexpected(r.error());
    // node_id is the primary key, so the DELETE removes one row or none. The count has to be read
    // before another statement changes it.
    return db_.changes() == 1;
  }

  std::expected<std::optional<std::string>, std::string> secret_digest(std::string_view node_id) override {
    auto st = db_.prepare("SELECT secret_digest FROM node_agents WHERE node_id = ?");
    if (!st) return std::unexpected(st.error());
    st->bind({std::string(node_id)});
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    // No row means no agent, which callers get as an empty optional and not as an error.
    if (!*row) return std::optional<std::string>{};
    return std::optional<std::string>{st->text(0)};
  }

  std::expected<void, std::string> record_check_in(std::string_view node_id, std::int64_t now_ms, bool relay_ok,
                                                   std::int64_t fresh_since_ms) override {
    // The row is written if there is no check-in yet, the stored one is older than fresh_since_ms,
    // or relay_ok differs. With 5000 stored and fresh_since_ms 4000, an unchanged relay_ok writes
    // nothing, but a change from 1 to 0 is written at once.
    auto st = db_.prepare(
        "UPDATE node_agents SET last_check_in_ms = ?, relay_ok = ? WHERE node_id = ? "
        "AND (last_check_in_ms IS NULL OR last_check_in_ms < ? OR relay_ok <> ?)");
    if (!st) return std::unexpected(st.error());
    std::int64_t ok = relay_ok ? 1 : 0;
    st->bind({now_ms, ok, std::string(node_id), fresh_since_ms, ok});
    return st->run();
  }

  std::expected<std::map<std::string, AgentState>, std::string> agent_states() override {
    auto st = db_.prepare("SELECT node_id, last_check_in_ms, relay_ok FROM node_agents");
    if (!st) return std::unexpected(st.error());
    std::map<std::string, AgentState> out;
    for (;;) {
      auto row = st->step();
      if (!row) return std::unexpected(row.error());
      // The map is handed out only when the rows have run out; a failed step returns the error
      // instead of a partial map.
      if (!*row) return out;
      AgentState& a = out[st->text(0)];
      // Without the NULL test, an agent that never checked in would appear to have a check-in
      // time.
      if (!st->is_null(1)) a.last_check_in_ms = st->integer(1);
      a.relay_ok = st->integer(2) != 0;
    }
  }

  std::expected<std::vector<WantedPeer>, std::string> wanted_peers(std::string_view node_id,
                                                                  std::int64_t seen_since_ms) override {
    // The lower bound on last_seen_ms is inclusive. SQLite's rowid breaks ties between sessions
    // started in the same millisecond, so repeated calls list them in the same order.
    auto st = db_.prepare(
        "SELECT client_public_key, tunnel_ip FROM sessions "
        "WHERE state = 'active' AND node_id = ? AND last_seen_ms >= ? ORDER BY started_at_ms, rowid");
    if (!st) return std::unexpected(st.error());
    st->bind({std::string(node_id), seen_since_ms});
    std::vector<WantedPeer> out;
    for (;;) {
      auto row = st->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) return out;
      out.push_back({st->text(0), st->text(1)});
    }
  }

 private:
  Database& db_;
};

}  // namespace

std::unique_ptr<AgentStore> sqlite_agent_store(Database& db) { return std::make_unique<SqliteAgentStore>(db); }

// IF NOT EXISTS makes repeated calls harmless, but it also means that an existing table keeps its
// columns when the schema text is edited.
std::expected<void, std::string> create_agent_tables(Database& db) { return db.exec(kAgentSchema); }

}  // namespace velkar::backend
