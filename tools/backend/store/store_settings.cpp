/*
 * Keeps values shared between processes as name and value rows of the settings table, and finds
 * the highest iteration count among the stored password hashes. Each write is an upsert, so a name
 * has one row however often it is recorded. A failure to prepare, step or run comes back to the
 * caller as the store's error text.
 */
#include "store/store_settings.hpp"

namespace velkar::backend {

std::expected<unsigned, std::string> recorded_password_iterations(Database& db) {
  auto st = db.prepare("SELECT value FROM settings WHERE name = 'password_iterations'");
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  // No row, zero and a negative value all give the default, so the cast below cannot wrap a
  // negative number into a huge cost.
  if (!*row || st->integer(0) <= 0) return kDefaultPasswordIterations;
  return static_cast<unsigned>(st->integer(0));
}

std::expected<void, std::string> record_password_iterations(Database& db, unsigned iterations) {
  auto st = db.prepare("INSERT INTO settings(name, value) VALUES('password_iterations', ?) "
      "ON CONFLICT(name) DO UPDATE SET value = excluded.value");
  if (!st) return std::unexpected(st.error());
  st->bind({std::int64_t{iterations}});
  return st->run();
}

}  // namespace velkar::backend

namespace velkar::backend {

std::expected<void, std::string> record_store_probe(Database& db, std::int64_t now_ms) {
  auto tx = Transaction::begin(db);
  if (!tx) return std::unexpected(tx.error());
  auto st = db.prepare(
      "INSERT INTO settings(name, value) VALUES('store_probe', ?) "
      "ON CONFLICT(name) DO UPDATE SET value = excluded.value");
  if (!st) return std::unexpected(st.error());
  st->bind({now_ms});
  if (auto r = st->run(); !r) return r;
  // Success is reported only once the commit went through, not when the statement ran.
  return tx->commit();
}

// The SQLite form cuts from character 15 because the prefix with its dollar sign is 14 long:
// "pbkdf2-sha256$1000$…" gives 1000.
std::expected<std::int64_t, std::string> dearest_password_cost(Database& db) {
  // A stored hash reads "pbkdf2-sha256$ITERATIONS$…".
  const char* sql =
      db.dialect() == Dialect::sqlite
          ? "SELECT MAX(CAST(substr(password_hash, 15, instr(substr(password_hash, 15), '$') - 1) AS INTEGER)) "
            "FROM users WHERE password_hash LIKE 'pbkdf2-sha256$%'"
          : "SELECT MAX(CAST(split_part(password_hash, '$', 2) AS BIGINT)) FROM users "
            "WHERE password_hash LIKE 'pbkdf2-sha256$%' AND split_part(password_hash, '$', 2) ~ '^[0-9]{1,12}$'";
  auto st = db.prepare(sql);
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  // MAX over no rows still returns one row, holding NULL, hence the null test.
  return *row && !st->is_null(0) ? st->integer(0) : 0;
}

}  // namespace velkar::backend
