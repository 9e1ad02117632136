/*
 * Wraps a SQLite connection in owning objects and turns each failed call into an error text.
 * Database::open configures the handle, prepare() makes statements from it, and Transaction groups
 * several writes. The outcomes of exec, step and commit run through note_result, which keeps a
 * failure flag and a count of committed writes in one Health object shared by the connection and
 * its statements. Statements hold raw pointers to the handle and to Health, so they must be gone
 * before their Database is destroyed.
 */
#include "store/sqlite_db.hpp"

#include <sqlite3.h>

#include <utility>

namespace velkar::backend {

std::expected<Database, std::string> Database::open(const std::string& path) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which carries the message and must be closed;
    // it is null only when SQLite could not allocate one.
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return std::unexpected("cannot open database " + path + ": " + message);
  }
  // The server and the admin command may touch the file at the same time.
  sqlite3_busy_timeout(db, 5000);
  // From here the object owns the handle, so the error return below closes it, after the message
  // has been built.
  Database out(db);
  // Foreign key checks are a per-connection setting, so each open has to switch them on again.
  if (sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return std::unexpected("cannot open database " + path + ": " + sqlite3_errmsg(db));
  }
  return out;
}

// Only the pointer to Health moves, not Health itself, so statements prepared earlier keep a valid
// address.
Database::Database(Database&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), health_(std::move(other.health_)) {}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    sqlite3_close(db_);
    db_ = std::exchange(other.db_, nullptr);
    health_ = std::move(other.health_);
  }
  return *this;
}

void Database::note_result(sqlite3* db, Health& health, int rc, bool wrote) {
  // The low byte of an extended code is its primary code: SQLITE_IOERR_WRITE, 778, masks to 10,
  // SQLITE_IOERR. Codes such as busy or constraint leave the health as it was.
  switch (rc & 0xff) {
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      health.failing.store(true);
      return;
    case SQLITE_OK:
    case SQLITE_DONE:
      // A write counts once it is committed: alone, or as the transaction's COMMIT.
      if (wrote && sqlite3_get_autocommit(db)) {
        health.failing.store(false);
        health.writes.fetch_add(1);
      }
      return;
    default:
      return;
  }
}

Database::~Database() { sqlite3_close(db_); }

std::expected<void, std::string> Database::exec(std::string_view sql) {
  // sqlite3_exec needs a terminating zero, which a string_view does not promise.
  std::string text(sql);
  char* error = nullptr;
  int before = sqlite3_total_changes(db_);
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &error);
  // The running total is compared because sqlite3_changes keeps the count of an earlier write and
  // would make a BEGIN look like one.
  bool wrote = sqlite3_total_changes(db_) != before;
  note_result(db_, *health_, rc == SQLITE_OK ? rc : sqlite3_extended_errcode(db_), wrote);
  if (rc != SQLITE_OK) {
    std::string message = error ? error : "unknown error";
    sqlite3_free(error);
    return std::unexpected("database: " + message);
  }
  return {};
}

std::expected<Statement, std::string> Database::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
    return std::unexpected(std::string("database: ") + sqlite3_errmsg(db_));
  }
  return Statement(db_, stmt, health_.get());
}

std::int64_t Database::changes() const { return sqlite3_changes(db_); }

std::expected<void, std::string> Database::check_writable() {
  if (sqlite3_db_readonly(db_, "main") == 1) return std::unexpected(std::string("opened read-only"));
  auto tx = Transaction::begin(*this);
  if (!tx) return std::unexpected(tx.error());
  // If either statement fails, tx rolls back on return, so the table never stays behind.
  if (auto r = exec("CREATE TABLE write_check(x); DROP TABLE write_check;"); !r) return r;
  return tx->commit();
}

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_),
      stmt_(std::exchange(other.stmt_, nullptr)),
      health_(other.health_),
      bind_error_(std::move(other.bind_error_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    db_ = other.db_;
    stmt_ = std::exchange(other.stmt_, nullptr);
    health_ = other.health_;
    bind_error_ = std::move(other.bind_error_);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::bind(std::initializer_list<SqlValue> values) {
  int index = 1;
  for (const SqlValue& v : values) {
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::monostate>(v)) {
      rc = sqlite3_bind_null(stmt_, index);
    } else if (auto* i = std::get_if<std::int64_t>(&v)) {
      rc = sqlite3_bind_int64(stmt_, index, *i);
    } else if (auto* d = std::get_if<double>(&v)) {
      rc = sqlite3_bind_double(stmt_, index, *d);
    } else {
      const std::string& s = std::get<std::string>(v);
      // SQLITE_TRANSIENT makes SQLite copy the text, since the caller's list may be gone before
      // step() runs.
      rc = sqlite3_bind_text(stmt_, index, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    }
    // The first bind error is kept and reported by step(), which lets bind() return the statement
    // for chaining.
    if (rc != SQLITE_OK && !bind_error_) bind_error_ = std::string("database: ") + sqlite3_errmsg(db_);
    ++index;
  }
  return *this;
}

std::expected<bool, std::string> Statement::step() {
  if (bind_error_) return std::unexpected(*bind_error_);
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (health_) {
    // The read-only test is needed because a finished SELECT still sees the change count of an
    // earlier write.
    Database::note_result(db_, *health_, rc == SQLITE_DONE ? rc : sqlite3_extended_errcode(db_),
                          !sqlite3_stmt_readonly(stmt_) && sqlite3_changes(db_) > 0);
  }
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(std::string("database: ") + sqlite3_errmsg(db_));
}

std::expected<void, std::string> Statement::run() {
  for (;;) {
    auto r = step();
    if (!r) return std::unexpected(r.error());
    if (!*r) return {};
  }
}

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }
double Statement::real(int column) const { return sqlite3_column_double(stmt_, column); }
bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

std::string Statement::text(int column) const {
  const unsigned char* p = sqlite3_column_text(stmt_, column);
  // The length is asked for after the text, since fetching the text may convert the value and
  // change its size.
  int n = sqlite3_column_bytes(stmt_, column);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
}

std::expected<Transaction, std::string> Transaction::begin(Database& db) {
  // IMMEDIATE takes the write lock now, so waiting for another writer happens here and not halfway
  // through the work.
  if (auto r = db.exec("BEGIN IMMEDIATE"); !r) return std::unexpected(r.error());
  Transaction tx(db);
  tx.changes_at_begin_ = sqlite3_total_changes(db.db_);
  return tx;
}

Transaction::~Transaction() {
  if (db_) (void)db_->exec("ROLLBACK");
}

std::expected<void, std::string> Transaction::commit() {
  if (!db_) return std::unexpected("transaction already finished");
  // COMMIT itself changes no rows, so exec would not count it as a write. With a total of 40 at
  // begin and two rows inserted, it is 42 before and after COMMIT, and only the comparison with 40
  // shows the write.
  bool wrote = sqlite3_total_changes(db_->db_) != changes_at_begin_;
  auto r = db_->exec("COMMIT");
  if (!r) return r;
  if (wrote) Database::note_result(db_->db_, *db_->health_, SQLITE_DONE, true);
  // Cleared only after success, so a failed COMMIT is still rolled back by the destructor.
  db_ = nullptr;
  return r;
}

}  // namespace velkar::backend
