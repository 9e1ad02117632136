/*
 * Reads and writes accounts and their bearer tokens through prepared statements with bound values.
 * The three user lookups share one column list and one helper, and they keep a store error apart
 * from an account that does not exist, which is an empty optional. Tokens are stored and searched
 * only by digest. No function here opens a transaction, so a caller that reads a balance and then
 * writes it must put both inside one.
 */
#include "store/account_store.hpp"

#include "service/secrets.hpp"

namespace velkar::backend {
namespace {

// read_user picks columns by position, so a change of order here must be made there too.
constexpr const char* kUserColumns = "id, username, display_name, balance_secs, is_admin";

User read_user(const Statement& s) {
  return User{s.text(0), s.text(1), s.text(2), s.integer(3), s.integer(4) != 0};
}

// The SQL must contain exactly one placeholder, which receives the key, and must select
// kUserColumns.
UserLookup lookup(Database& db, const std::string& sql, std::string_view key) {
  auto st = db.prepare(sql);
  if (!st) return std::unexpected(st.error());
  st->bind({std::string(key)});
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<User>{};
  return std::optional<User>{read_user(*st)};
}

}  // namespace

UserLookup find_user_by_name(Database& db, std::string_view username) {
  return lookup(db, std::string("SELECT ") + kUserColumns + " FROM users WHERE username = ?", username);
}

UserLookup find_user_by_id(Database& db, std::string_view id) {
  return lookup(db, std::string("SELECT ") + kUserColumns + " FROM users WHERE id = ?", id);
}

// With an unknown token the subquery yields NULL, which equals no id, so the result is an empty
// optional and not an error.
UserLookup find_user_by_token(Database& db, std::string_view token) {
  if (token.empty()) return std::optional<User>{};
  return lookup(db,
                std::string("SELECT ") + kUserColumns +
                    " FROM users WHERE id = (SELECT user_id FROM tokens WHERE token_hash = ?)",
                token_digest(token));
}

// A missing account and an account without a password give the same empty optional; callers cannot
// tell them apart from this result.
std::expected<std::optional<std::string>, std::string> password_hash_of(Database& db, std::string_view user_id) {
  auto st = db.prepare("SELECT password_hash FROM users WHERE id = ?");
  if (!st) return std::unexpected(st.error());
  st->bind({std::string(user_id)});
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row || st->is_null(0)) return std::optional<std::string>{};
  return std::optional<std::string>{st->text(0)};
}

std::expected<User, std::string> insert_user(Database& db, const NewUser& user, std::int64_t now_ms) {
  User out{"u_" + random_hex(8), user.username, user.display_name, user.balance_secs, false};
  auto st = db.prepare(
      "INSERT INTO users(id, username, display_name, password_hash, balance_secs, created_at_ms) "
      "VALUES(?, ?, ?, ?, ?, ?)");
  if (!st) return std::unexpected(st.error());
  // An empty hash is stored as NULL, which password_hash_of reports as no password.
  SqlValue hash = user.password_hash.empty() ? SqlValue{} : SqlValue{user.password_hash};
  st->bind({out.id, out.username, out.display_name, hash, out.balance_secs, now_ms});
  if (auto r = st->run(); !r) return std::unexpected(r.error());
  return out;
}

// The plain token exists only in the return value, so the caller must hand it on at once. If the
// insert fails, the text is wiped, as it would match no row.
std::expected<std::string, std::string> issue_token(Database& db, std::string_view user_id, std::int64_t now_ms) {
  std::string token = new_bearer_token();
  auto st = db.prepare("INSERT INTO tokens(token_hash, user_id, created_at_ms) VALUES(?, ?, ?)");
  if (!st) return std::unexpected(st.error());
  st->bind({token_digest(token), std::string(user_id), now_ms});
  if (auto r = st->run(); !r) {
    wipe(token);
    return std::unexpected(r.error());
  }
  return token;
}

// Revoking an unknown token deletes no row and still succeeds.
std::expected<void, std::string> revoke_token(Database& db, std::string_view token) {
  auto st = db.prepare("DELETE FROM tokens WHERE token_hash = ?");
  if (!st) return std::unexpected(st.error());
  st->bind({token_digest(token)});
  return st->run();
}

// The store does the addition itself, so no earlier reading of the balance can overwrite a change
// made in between.
std::expected<void, std::string> add_credit(Database& db, std::string_view user_id, std::int64_t secs) {
  auto st = db.prepare("UPDATE users SET balance_secs = balance_secs + ? WHERE id = ?");
  if (!st) return std::unexpected(st.error());
  st->bind({secs, std::string(user_id)});
  return st->run();
}

std::expected<void, std::string> set_admin(Database& db, std::string_view user_id, bool is_admin) {
  auto st = db.prepare("UPDATE users SET is_admin = ? WHERE id = ?");
  if (!st) return std::unexpected(st.error());
  // SqlValue has no bool alternative, so the flag is bound as 1 or 0.
  st->bind({std::int64_t{is_admin ? 1 : 0}, std::string(user_id)});
  return st->run();
}

std::expected<void, std::string> set_password_hash(Database& db, std::string_view user_id, std::string_view hash) {
  auto st = db.prepare("UPDATE users SET password_hash = ? WHERE id = ?");
  if (!st) return std::unexpected(st.error());
  st->bind({std::string(hash), std::string(user_id)});
  return st->run();
}

// The WHERE clause compares and subtracts in one statement. With was = 100 and secs = 30 the
// balance becomes 70; if it has meanwhile dropped to 90, no row matches and nothing is taken. It
// does not compare secs with was, so the caller must make sure the balance covers the debit.
std::expected<bool, std::string> debit(Database& db, std::string_view user_id, std::int64_t was, std::int64_t secs) {
  auto st = db.prepare("UPDATE users SET balance_secs = balance_secs - ? WHERE id = ? AND balance_secs = ?");
  if (!st) return std::unexpected(st.error());
  st->bind({secs, std::string(user_id), was});
  if (auto r = st->run(); !r) return std::unexpected(r.error());
  // Must be read before another statement runs on this connection, since changes() reports the
  // last one completed.
  return db.changes() == 1;
}

// Overwrites whatever is there, so the value must come from a balance read in the same
// transaction, as Service::bill does under its callers.
std::expected<void, std::string> set_balance(Database& db, std::string_view user_id, std::int64_t secs) {
  auto st = db.prepare("UPDATE users SET balance_secs = ? WHERE id = ?");
  if (!st) return std::unexpected(st.error());
  st->bind({secs, std::string(user_id)});
  return st->run();
}

}  // namespace velkar::backend
