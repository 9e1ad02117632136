/*
 * Runs the store's Connection and StatementImpl interfaces on SQLite. A connection owns the
 * sqlite3 handle, and each statement owns its sqlite3_stmt and borrows the handle and the store
 * health. Results of steps and execs go to note_result, which marks the store failing or records a
 * write once it is committed. Statements must be destroyed before their connection, since
 * sqlite3_close refuses to close a handle that still has some.
 */
#include "store/sqlite_connection.hpp"

#include <sqlite3.h>

#include <utility>

namespace velkar::backend {
namespace {

// Records the outcome of a step or exec that ended with rc.
void note_result(sqlite3* db, StoreHealth& health, int rc, bool wrote) {
  // The low byte is the primary code: the extended SQLITE_IOERR_WRITE, 778, becomes 10, which is
  // SQLITE_IOERR.
  switch (rc & 0xff) {
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      health.refused();
      return;
    case SQLITE_OK:
    case SQLITE_DONE:
      // A write counts once it is committed: alone, or as the transaction's COMMIT.
      if (wrote && sqlite3_get_autocommit(db)) health.wrote();
      return;
    // Other errors, such as a busy file or a violated constraint, do not mean that the store is
    // failing.
    default:
      return;
  }
}

class SqliteStatement final : public StatementImpl {
 public:
  SqliteStatement(sqlite3* db, sqlite3_stmt* stmt, StoreHealth& health) : db_(db), stmt_(stmt), health_(health) {}
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;
  ~SqliteStatement() override { sqlite3_finalize(stmt_); }

  void bind(std::span<const SqlValue> values) override {
    // Parameters count from 1 in SQLite, while columns count from 0.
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
        // SQLITE_TRANSIENT makes SQLite copy the text, as the caller's values may be gone by the
        // time of the step.
        rc = sqlite3_bind_text(stmt_, index, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
      }
      // bind returns nothing, so the first error is kept here and step reports it without running
      // the statement.
      if (rc != SQLITE_OK && !bind_error_) bind_error_ = std::string("database: ") + sqlite3_errmsg(db_);
      ++index;
    }
  }

  std::expected<bool, std::string> step() override {
    if (bind_error_) return std::unexpected(*bind_error_);
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    // Reached when the statement ends or fails, not for each row. sqlite3_changes keeps the count
    // of the last write, so without the read-only test a SELECT after an UPDATE would pass for a
    // write.
    note_result(db_, health_, rc == SQLITE_DONE ? rc : sqlite3_extended_errcode(db_),
                !sqlite3_stmt_readonly(stmt_) && sqlite3_changes(db_) > 0);
    if (rc == SQLITE_DONE) return false;
    return std::unexpected(std::string("database: ") + sqlite3_errmsg(db_));
  }

  std::int64_t integer(int column) const override { return sqlite3_column_int64(stmt_, column); }
  double real(int column) const override { return sqlite3_column_double(stmt_, column); }
  bool is_null(int column) const override { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
  std::string text(int column) const override {
    // The text is fetched before its length, because fetching may convert the value and change the
    // byte count.
    const unsigned char* p = sqlite3_column_text(stmt_, column);
    int n = sqlite3_column_bytes(stmt_, column);
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
  }
  SqlValue value(int column) const override {
    // The type is that of the stored value in this row, which in SQLite can differ from row to
    // row.
    switch (sqlite3_column_type(stmt_, column)) {
      case SQLITE_NULL:
        return {};
      case SQLITE_INTEGER:
        return integer(column);
      case SQLITE_FLOAT:
        return real(column);
      default:
        return text(column);
    }
  }
  int columns() const override { return sqlite3_column_count(stmt_); }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_;
  StoreHealth& health_;
  std::optional<std::string> bind_error_;
};

class SqliteConnection final : public Connection {
 public:
  explicit SqliteConnection(sqlite3* db) : db_(db) {}
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;
  ~SqliteConnection() override { sqlite3_close(db_); }

  Dialect dialect() const override { return Dialect::sqlite; }

  std::expected<void, std::string> exec(std::string_view sql) override {
    std::string text(sql);
    char* error = nullptr;
    // The running total is compared because sqlite3_changes would still show an earlier
    // statement's count when this text changes nothing.
    int before = sqlite3_total_changes(db_);
    int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &error);
    bool wrote = sqlite3_total_changes(db_) != before;
    note_result(db_, health(), rc == SQLITE_OK ? rc : sqlite3_extended_errcode(db_), wrote);
    if (rc != SQLITE_OK) {
      std::string message = error ? error : "unknown error";
      sqlite3_free(error);
      return std::unexpected("database: " + message);
    }
    return {};
  }

  std::expected<std::unique_ptr<StatementImpl>, std::string> prepare(std::string_view sql) override {
    sqlite3_stmt* stmt = nullptr;
    // The length is passed, so the view needs no terminating zero. Just the first statement in the
    // text is compiled; several at once need exec.
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
      return std::unexpected(std::string("database: ") + sqlite3_errmsg(db_));
    }
    return std::make_unique<SqliteStatement>(db_, stmt, health());
  }

  std::int64_t changes() const override { return sqlite3_changes(db_); }

  // SQLite has one writer per file: BEGIN IMMEDIATE takes it, which covers every scope.
  std::expected<void, std::string> begin(std::span<const std::string>) override {
    if (auto r = exec("BEGIN IMMEDIATE"); !r) return r;
    changes_at_begin_ = sqlite3_total_changes(db_);
    return {};
  }

  std::expected<void, std::string> commit() override {
    // COMMIT itself changes no rows, so exec would not see a write; the total since begin tells
    // whether there was one, and it is reported below once the commit has succeeded.
    bool wrote = sqlite3_total_changes(db_) != changes_at_begin_;
    auto r = exec("COMMIT");
    if (r && wrote) note_result(db_, health(), SQLITE_DONE, true);
    return r;
  }

  void rollback() override {
    // SQLite rolls back by itself after some errors, and a second ROLLBACK would then fail.
    // Autocommit being on shows that no transaction is open.
    if (!sqlite3_get_autocommit(db_)) (void)exec("ROLLBACK");
  }

  std::expected<void, std::string> check_writable() override {
    if (sqlite3_db_readonly(db_, "main") == 1) return std::unexpected(std::string("opened read-only"));
    if (auto r = begin({}); !r) return r;
    // Creating and dropping a table needs real write access and leaves no table behind.
    if (auto r = exec("CREATE TABLE write_check(x); DROP TABLE write_check;"); !r) {
      rollback();
      return r;
    }
    auto r = commit();
    // A COMMIT that fails, for instance on a busy file, can leave the transaction open.
    if (!r) rollback();
    return r;
  }

  // Each process sweeps on its own; the writer lock orders their steps.
  std::expected<bool, std::string> try_lock(std::string_view) override { return true; }
  void unlock(std::string_view) override {}

 private:
  sqlite3* db_;
  int changes_at_begin_ = 0;
};

}  // namespace

std::expected<std::unique_ptr<Connection>, std::string> open_sqlite_connection(const std::string& path) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails; it holds the message and still
    // has to be closed. Without one, the text comes from the code alone.
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return std::unexpected("cannot open database " + path + ": " + message);
  }
  // The server and the admin command may touch the file at the same time.
  sqlite3_busy_timeout(db, 5000);
  // The connection owns the handle from here on, so the error return below closes it.
  auto out = std::make_unique<SqliteConnection>(db);
  // foreign_keys applies to one connection, so it is set at each opening. With WAL, readers can go
  // on while another process writes.
  if (auto r = out->exec("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;"); !r) {
    return std::unexpected("cannot open database " + path + ": " + r.error());
  }
  return out;
}

}  // namespace velkar::backend
