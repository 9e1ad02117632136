#include "store/store_schema.hpp"

#include "relay/agent_store.hpp"

namespace velkar::backend {
namespace {

// Secrets never reach the store in clear: passwords as salted slow hashes,
// bearer tokens as SHA-256 digests.
constexpr const char* kSchema = R"SQL(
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

}  // namespace

std::expected<Database, std::string> open_store(const std::string& path) {
  auto db = Database::open(path);
  if (!db) return db;
  if (auto r = db->exec(kSchema); !r) return std::unexpected("cannot set up database " + path + ": " + r.error());
  if (auto r = create_agent_tables(*db); !r) return std::unexpected("cannot set up database " + path + ": " + r.error());
  return db;
}

}  // namespace velkar::backend
