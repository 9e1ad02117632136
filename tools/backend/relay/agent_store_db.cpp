// The relay agents' queries, in SQL both stores accept (the table is in
// store/store_schema.cpp).
#include "relay/agent_store.hpp"

#include "store/store_schema.hpp"

namespace velkar::backend {
namespace {

// Prepares each query anew on the shared Database and passes values as bound parameters, never as
// SQL text. The two methods that add or delete an agent run in a transaction; the reads and the
// check-in are single statements without one. The object keeps only a reference, so the Database
// must outlive it.
class DbAgentStore final : public AgentStore {
 public:
  explicit DbAgentStore(Database& db) : db_(db) {}

  std::expected<void, std::string> register_agent(std::string_view node_id, std::string_view digest,
                                                  std::int64_t now_ms) override {
    // Under the node's scope, like every other write that decides about a node.
    auto tx = Transaction::begin(db_, {scope::node(node_id)});
    if (!tx) return std::unexpected(tx.error());
    // A second registration replaces the digest alone: registered_at_ms, the last check-in and
    // relay_ok keep their earlier values, so a new secret does not reset what is known of the
    // agent.
    auto st = db_.prepare(
        "INSERT INTO node_agents(node_id, secret_digest, registered_at_ms) VALUES(?, ?, ?) "
        "ON CONFLICT(node_id) DO UPDATE SET secret_digest = excluded.secret_digest");
    if (!st) return std::unexpected(st.error());
    st->bind({std::string(node_id), std::string(digest), now_ms});
    if (auto r = st->run(); !r) return r;
    return tx->commit();
  }

  std::expected<bool, std::string> remove_agent(std::string_view node_id) override {
    auto tx = Transaction::begin(db_, {scope::node(node_id)});
    if (!tx) return std::unexpected(tx.error());
    auto st = db_.prepare("DELETE FROM node_agents WHERE node_id = ?");
    if (!st) return std::unexpected(st.error());
    st->bind({std::string(node_id)});
    if (auto r = st->run(); !r) return std::unexpected(r.error());
    // The conflict target in register_agent relies on node_id being unique, so the count is 0 or
    // 1. It is returned only after the commit has succeeded.
    bool removed = db_.changes() == 1;
    if (auto r = tx->commit(); !r) return std::unexpected(r.error());
    return removed;
  }

  // Three outcomes: an error when the query fails, an empty optional when the node has no agent,
  // otherwise the digest. One step is enough because a node has at most one row.
  std::expected<std::optional<std::string>, std::string> secret_digest(std::string_view node_id) override {
    auto st = db_.prepare("SELECT secret_digest FROM node_agents WHERE node_id = ?");
    if (!st) return std::unexpected(st.error());
    st->bind({std::string(node_id)});
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<std::string>{};
    return std::optional<std::string>{st->text(0)};
  }

  std::expected<void, std::string> record_check_in(std::string_view node_id, std::int64_t now_ms, bool relay_ok,
                                                   std::int64_t fresh_since_ms) override {
    // One conditional UPDATE, atomic on either store: agents check in every few
    // seconds, so no lock is taken that could queue them behind a session start.
    auto st = db_.prepare(
        "UPDATE node_agents SET last_check_in_ms = ?, relay_ok = ? WHERE node_id = ? "
        "AND (last_check_in_ms IS NULL OR last_check_in_ms < ? OR relay_ok <> ?)");
    if (!st) return std::unexpected(st.error());
    std::int64_t ok = relay_ok ? 1 : 0;
    // The values follow the question marks in order, so ok appears twice: once to be stored, once
    // to be compared. With a stored check-in at 1000 and the same relay_ok, fresh_since_ms 900
    // writes nothing, while 1001 does. A node without an agent matches no row, which is not an
    // error.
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
      if (!*row) return out;
      AgentState& a = out[st->text(0)];
      // A NULL leaves the optional empty, so an agent that has never checked in is not mistaken
      // for one that did at time 0.
      if (!st->is_null(1)) a.last_check_in_ms = st->integer(1);
      a.relay_ok = st->integer(2) != 0;
    }
  }

  // A session last seen exactly at seen_since_ms is included. Sessions with equal start times are
  // ordered by the text from row_order, which is chosen for the database in use. An error midway
  // drops the rows read so far, so a caller does not get a partial list.
  std::expected<std::vector<WantedPeer>, std::string> wanted_peers(std::string_view node_id,
                                                                  std::int64_t seen_since_ms) override {
    auto st = db_.prepare(
        "SELECT client_public_key, tunnel_ip FROM sessions "
        "WHERE state = 'active' AND node_id = ? AND last_seen_ms >= ? ORDER BY started_at_ms, " +
        std::string(row_order(db_)));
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

// Each call makes a new object that holds no state beyond the reference, so short-lived use is
// fine.
std::unique_ptr<AgentStore> agent_store(Database& db) { return std::make_unique<DbAgentStore>(db); }

}  // namespace velkar::backend
