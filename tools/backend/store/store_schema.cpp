/*
 * Opens a store and brings its tables up to the latest schema version before handing it out.
 * open_store connects and picks a migration routine by dialect; both routines walk kMigrations in
 * order, skip the versions already recorded, and record each new version in the same transaction
 * as its tables. A schema change is made by appending an entry with SQL for both dialects and
 * raising kLatestVersion. Editing an entry already applied has no effect on stores that recorded
 * it, because they skip it.
 */
#include "store/store_schema.hpp"

namespace velkar::backend {
namespace {

// Secrets never reach the store in clear: passwords as salted slow hashes,
// bearer tokens as SHA-256 digests.
constexpr const char* kSqliteBase = R"SQL(
CREATE TABLE IF NOT EXISTS settings(
  name TEXT PRIMARY KEY,
  value NOT NULL);
CREATE TABLE IF NOT EXISTS users(
  id TEXT PRIMARY KEY,
  username TEXT NOT NULL UNIQUE,
  display_name TEXT NOT NULL,
  password_hash TEXT,
  balance_secs INTEGER NOT NULL DEFAULT 0 CHECK(balance_secs >= 0),
  is_admin INTEGER NOT NULL DEFAULT 0,
  created_at_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS tokens(
  token_hash TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id),
  created_at_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS invites(
  code TEXT PRIMARY KEY,
  uses_left INTEGER NOT NULL CHECK(uses_left >= 0),
  grant_secs INTEGER NOT NULL CHECK(grant_secs >= 0),
  created_at_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS redemptions(
  code TEXT NOT NULL,
  user_id TEXT NOT NULL,
  at_ms INTEGER NOT NULL,
  PRIMARY KEY(code, user_id));
CREATE TABLE IF NOT EXISTS trial_grants(
  address TEXT NOT NULL, -- the client key: an IPv4 address or an IPv6 /64
  at_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS nodes(
  id TEXT PRIMARY KEY,
  json TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS sessions(
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id),
  node_id TEXT NOT NULL,
  game_id TEXT NOT NULL,
  region TEXT NOT NULL,
  client_version TEXT NOT NULL,
  client_public_key TEXT NOT NULL,
  tunnel_ip TEXT NOT NULL,
  state TEXT NOT NULL,
  end_reason TEXT,
  client_reason TEXT,
  started_at_ms INTEGER NOT NULL,
  last_seen_ms INTEGER NOT NULL,
  ended_at_ms INTEGER,
  billed_secs INTEGER NOT NULL DEFAULT 0,
  tx_bytes INTEGER NOT NULL DEFAULT 0,
  rx_bytes INTEGER NOT NULL DEFAULT 0,
  heartbeats INTEGER NOT NULL DEFAULT 0,
  last_ping_ms INTEGER,
  last_jitter_ms REAL,
  relay_peer INTEGER NOT NULL DEFAULT 0);
CREATE UNIQUE INDEX IF NOT EXISTS sessions_active_ip ON sessions(node_id, tunnel_ip) WHERE state = 'active';
CREATE UNIQUE INDEX IF NOT EXISTS sessions_active_key ON sessions(node_id, client_public_key) WHERE state = 'active';
CREATE TABLE IF NOT EXISTS orders(
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id),
  pack_id TEXT NOT NULL,
  amount_satang INTEGER NOT NULL,
  grant_secs INTEGER NOT NULL,
  payload TEXT NOT NULL,
  status TEXT NOT NULL,
  created_at_ms INTEGER NOT NULL,
  paid_at_ms INTEGER);
CREATE INDEX IF NOT EXISTS orders_by_account ON orders(user_id, pack_id, status);
CREATE INDEX IF NOT EXISTS sessions_by_account ON sessions(user_id, state);
CREATE INDEX IF NOT EXISTS sessions_running ON sessions(state, last_seen_ms);
)SQL";


// The same tables in PostgreSQL's types. `seq` keeps the order rows were
// added in, which SQLite's rowid gives the listings.
constexpr const char* kPostgresBase = R"SQL(
CREATE TABLE IF NOT EXISTS settings(
  name TEXT PRIMARY KEY,
  value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS users(
  id TEXT PRIMARY KEY,
  username TEXT NOT NULL UNIQUE,
  display_name TEXT NOT NULL,
  password_hash TEXT,
  balance_secs BIGINT NOT NULL DEFAULT 0 CHECK(balance_secs >= 0),
  is_admin INTEGER NOT NULL DEFAULT 0,
  created_at_ms BIGINT NOT NULL);
CREATE TABLE IF NOT EXISTS tokens(
  token_hash TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id),
  created_at_ms BIGINT NOT NULL);
CREATE TABLE IF NOT EXISTS invites(
  code TEXT PRIMARY KEY,
  uses_left BIGINT NOT NULL CHECK(uses_left >= 0),
  grant_secs BIGINT NOT NULL CHECK(grant_secs >= 0),
  created_at_ms BIGINT NOT NULL);
CREATE TABLE IF NOT EXISTS redemptions(
  code TEXT NOT NULL,
  user_id TEXT NOT NULL,
  at_ms BIGINT NOT NULL,
  PRIMARY KEY(code, user_id));
CREATE TABLE IF NOT EXISTS trial_grants(
  address TEXT NOT NULL,
  at_ms BIGINT NOT NULL);
CREATE INDEX IF NOT EXISTS trial_grants_by_address ON trial_grants(address, at_ms);
CREATE TABLE IF NOT EXISTS nodes(
  seq BIGSERIAL,
  id TEXT PRIMARY KEY,
  json TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS sessions(
  seq BIGSERIAL,
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id),
  node_id TEXT NOT NULL,
  game_id TEXT NOT NULL,
  region TEXT NOT NULL,
  client_version TEXT NOT NULL,
  client_public_key TEXT NOT NULL,
  tunnel_ip TEXT NOT NULL,
  state TEXT NOT NULL,
  end_reason TEXT,
  client_reason TEXT,
  started_at_ms BIGINT NOT NULL,
  last_seen_ms BIGINT NOT NULL,
  ended_at_ms BIGINT,
  billed_secs BIGINT NOT NULL DEFAULT 0,
  tx_bytes BIGINT NOT NULL DEFAULT 0,
  rx_bytes BIGINT NOT NULL DEFAULT 0,
  heartbeats BIGINT NOT NULL DEFAULT 0,
  last_ping_ms BIGINT,
  last_jitter_ms DOUBLE PRECISION,
  relay_peer INTEGER NOT NULL DEFAULT 0);
CREATE UNIQUE INDEX IF NOT EXISTS sessions_active_ip ON sessions(node_id, tunnel_ip) WHERE state = 'active';
CREATE UNIQUE INDEX IF NOT EXISTS sessions_active_key ON sessions(node_id, client_public_key) WHERE state = 'active';
CREATE TABLE IF NOT EXISTS orders(
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id),
  pack_id TEXT NOT NULL,
  amount_satang BIGINT NOT NULL,
  grant_secs BIGINT NOT NULL,
  payload TEXT NOT NULL,
  status TEXT NOT NULL,
  created_at_ms BIGINT NOT NULL,
  paid_at_ms BIGINT);
CREATE INDEX IF NOT EXISTS orders_by_account ON orders(user_id, pack_id, status);
CREATE INDEX IF NOT EXISTS sessions_by_account ON sessions(user_id, state);
CREATE INDEX IF NOT EXISTS sessions_running ON sessions(state, last_seen_ms);
)SQL";

// Sign-in attempts per client address, counted in the store so that every
// process sharing it counts the same attempts.
constexpr const char* kAuthAttempts = R"SQL(
CREATE TABLE IF NOT EXISTS auth_attempts(
  address TEXT NOT NULL,
  at_ms BIGINT NOT NULL);
CREATE INDEX IF NOT EXISTS auth_attempts_by_address ON auth_attempts(address, at_ms);
)SQL";

// Nodes whose relay runs on another machine, with an agent that pulls its
// peers: the SHA-256 digest of the agent's secret (never the secret itself)
// and what its last check-in said.
constexpr const char* kNodeAgentsSqlite = R"SQL(
CREATE TABLE IF NOT EXISTS node_agents(
  node_id TEXT PRIMARY KEY,
  secret_digest TEXT NOT NULL,
  registered_at_ms INTEGER NOT NULL,
  last_check_in_ms INTEGER,
  relay_ok INTEGER NOT NULL DEFAULT 1);
)SQL";
// The time columns are BIGINT because PostgreSQL's INTEGER has 32 bits and ends at 2147483647,
// less than 25 days in milliseconds. SQLite's INTEGER holds 64-bit values, so its script needs no
// such distinction.
constexpr const char* kNodeAgentsPostgres = R"SQL(
CREATE TABLE IF NOT EXISTS node_agents(
  node_id TEXT PRIMARY KEY,
  secret_digest TEXT NOT NULL,
  registered_at_ms BIGINT NOT NULL,
  last_check_in_ms BIGINT,
  relay_ok INTEGER NOT NULL DEFAULT 1);
)SQL";

// One schema step in both dialects. The two scripts must end up with the same column names, since
// the store copy uses a single column list for source and target.
struct Migration {
  // Must rise from entry to entry. A store runs only entries above its recorded version, so a step
  // added later with a lower number would be skipped there.
  int version;
  // A script may hold several statements. One text can serve both dialects, as in version 2,
  // because SQLite treats a BIGINT column as an integer one.
  const char* sqlite;
  const char* postgresql;
};

// Applied in order, each once; a store records the last version it holds.
// Version 1 is the schema every store had before versions were recorded, so
// a store from then (version 0) takes it as a no-op.
constexpr Migration kMigrations[] = {
    {1, kSqliteBase, kPostgresBase},
    {2, kAuthAttempts, kAuthAttempts},
    {3, kNodeAgentsSqlite, kNodeAgentsPostgres},
};
// Has to match the last entry of kMigrations: migrate_sqlite stops early at this number, so a
// fourth entry would not reach a store at version 3 while this still says 3.
constexpr int kLatestVersion = 3;

// No row or a NULL counts as 0. MAX(version) over an empty schema_migrations is NULL, so a new
// PostgreSQL store starts from version 0 and gets every step.
std::expected<std::int64_t, std::string> single_integer(Database& db, std::string_view sql) {
  auto st = db.prepare(sql);
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  return *row && !st->is_null(0) ? st->integer(0) : 0;
}

// SQLite: the version lives in the file header (user_version); the writer
// lock of BEGIN IMMEDIATE keeps two processes from migrating at once.
std::expected<void, std::string> migrate_sqlite(Database& db) {
  // A first look without the write lock, so a store that is already up to date opens without
  // waiting for another writer.
  auto version = single_integer(db, "PRAGMA user_version");
  if (!version) return std::unexpected(version.error());
  // A store with a higher version than this code knows is also accepted, and left as it is.
  if (*version >= kLatestVersion) return {};
  auto tx = Transaction::begin(db);
  if (!tx) return std::unexpected(tx.error());
  // Read again now that the lock is held. If two processes both saw 0, the second waits in begin
  // while the first migrates, then reads 3 here, skips every step and commits an empty
  // transaction.
  version = single_integer(db, "PRAGMA user_version");
  if (!version) return std::unexpected(version.error());
  for (const Migration& m : kMigrations) {
    if (m.version <= *version) continue;
    if (auto r = db.exec(m.sqlite); !r) return r;
    if (auto r = db.exec("PRAGMA user_version = " + std::to_string(m.version)); !r) return r;
  }
  // All pending steps share this one transaction: if step 3 fails, step 2 is undone as well and
  // the store keeps the version it had.
  return tx->commit();
}

// PostgreSQL: the versions applied are rows of schema_migrations; a session
// advisory lock lets one starting instance migrate while the others wait.
std::expected<void, std::string> migrate_postgresql(Database& db) {
  // Lock and unlock hash this same text into the key. Processes exclude each other only while they
  // use the same text, so changing it would let an old and a new program migrate together.
  constexpr const char* kLock = "velkar-backend schema migration";
  // The lock belongs to the session and not to a transaction, because it must outlast the separate
  // commit of each step below.
  if (auto r = db.exec("SELECT pg_advisory_lock(hashtextextended('" + std::string(kLock) + "', 0))"); !r) return r;
  // Each return inside the lambda leads to the unlock below. A failed step's tx is also destroyed
  // before that, which matters because PostgreSQL rejects further commands in a failed transaction
  // until it is rolled back.
  auto result = [&]() -> std::expected<void, std::string> {
    if (auto r = db.exec("CREATE TABLE IF NOT EXISTS schema_migrations(version INTEGER PRIMARY KEY, "
                         "applied_at TIMESTAMPTZ NOT NULL DEFAULT now())");
        !r) {
      return r;
    }
    // One read is enough, since the lock keeps other instances from adding versions during the
    // loop.
    auto version = single_integer(db, "SELECT MAX(version) FROM schema_migrations");
    if (!version) return std::unexpected(version.error());
    for (const Migration& m : kMigrations) {
      if (m.version <= *version) continue;
      // Each version has its own transaction here. If version 3 fails, version 2 stays applied and
      // recorded, and the next start resumes with 3.
      auto tx = Transaction::begin(db);
      if (!tx) return std::unexpected(tx.error());
      if (auto r = db.exec(m.postgresql); !r) return r;
      // Recorded together with the tables it describes, so neither can be committed without the
      // other.
      if (auto r = db.exec("INSERT INTO schema_migrations(version) VALUES(" + std::to_string(m.version) + ")"); !r) {
        return r;
      }
      if (auto r = tx->commit(); !r) return r;
    }
    return {};
  }();
  (void)db.exec("SELECT pg_advisory_unlock(hashtextextended('" + std::string(kLock) + "', 0))");
  // The outcome of the migration is what counts; a failed unlock is ignored, and PostgreSQL drops
  // the lock anyway when the session ends.
  return result;
}

}  // namespace

// The version this code migrates to, which can be lower than the one recorded in an opened store.
int latest_schema_version() { return kLatestVersion; }

std::expected<Database, std::string> open_store(const std::string& location) {
  auto db = Database::connect(location);
  if (!db) return db;
  // The store is returned only after this succeeds, so callers can rely on the tables being there.
  auto migrated = db->dialect() == Dialect::sqlite ? migrate_sqlite(*db) : migrate_postgresql(*db);
  // The location of a PostgreSQL store may carry a password: never repeat it.
  std::string where = db->dialect() == Dialect::sqlite ? location : "PostgreSQL store";
  if (!migrated) return std::unexpected("cannot set up database " + where + ": " + migrated.error());
  return db;
}

// The result is pasted into an ORDER BY. In PostgreSQL only nodes and sessions have a seq column,
// so only those two can be sorted this way, and they are the ones marked as ordered in the store
// copy.
std::string_view row_order(const Database& db) { return db.dialect() == Dialect::sqlite ? "rowid" : "seq"; }

}  // namespace velkar::backend
