/*
 * Picks the SQLite or PostgreSQL connection from the location text and wraps it, so that callers
 * deal only with Database, Statement and Transaction. A Transaction holds a pointer to its
 * Database, which must therefore outlive it and stay in place.
 */
#include "store/database.hpp"

#include <algorithm>
#include <utility>

#include "store/pg_connection.hpp"
#include "store/sqlite_connection.hpp"

namespace velkar::backend {

bool is_postgresql_location(std::string_view location) {
  return location.starts_with("postgresql://") || location.starts_with("postgres://");
}

std::expected<Database, std::string> Database::open(const std::string& path) {
  auto c = open_sqlite_connection(path);
  if (!c) return std::unexpected(c.error());
  return Database(std::move(*c));
}

std::expected<Database, std::string> Database::connect(const std::string& location) {
  if (!is_postgresql_location(location)) return open(location);
  auto c = open_pg_connection(location);
  if (!c) return std::unexpected(c.error());
  return Database(std::move(*c));
}

std::expected<Statement, std::string> Database::prepare(std::string_view sql) {
  auto st = impl_->prepare(sql);
  if (!st) return std::unexpected(st.error());
  return Statement(std::move(*st));
}

// Rows are stepped over and discarded; the loop ends at the first step that reports no row, or at
// an error.
std::expected<void, std::string> Statement::run() {
  for (;;) {
    auto r = step();
    if (!r) return std::unexpected(r.error());
    if (!*r) return {};
  }
}

std::expected<Transaction, std::string> Transaction::begin(Database& db, std::initializer_list<std::string> scopes) {
  return begin(db, std::vector<std::string>(scopes));
}

std::expected<Transaction, std::string> Transaction::begin(Database& db, std::vector<std::string> scopes) {
  // One order for every transaction, so two never wait on each other's scopes.
  std::ranges::sort(scopes);
  // Sorting has put equal names side by side, so {"b", "a", "b"} becomes {"a", "b"} and each scope
  // is requested once.
  auto [first, last] = std::ranges::unique(scopes);
  scopes.erase(first, last);
  if (auto r = db.connection().begin(scopes); !r) return std::unexpected(r.error());
  return Transaction(db);
}

// db_ is null after commit() or a move, so only an unfinished transaction rolls back here.
Transaction::~Transaction() {
  if (db_) db_->connection().rollback();
}

std::expected<void, std::string> Transaction::commit() {
  if (!db_) return std::unexpected("transaction already finished");
  // Clearing db_ first makes this the only attempt: a failed commit rolls back below, the
  // destructor does not repeat it, and a second commit() returns an error.
  Database* db = std::exchange(db_, nullptr);
  auto r = db->connection().commit();
  if (!r) db->connection().rollback();
  return r;
}

}  // namespace velkar::backend
