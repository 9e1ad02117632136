#pragma once
// A thin RAII layer over one SQLite connection: statements bind by position and
// step row by row; every failure is an error text carrying SQLite's message.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace velkar::backend {

using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string>;

class Statement;

class Database {
 public:
  static std::expected<Database, std::string> open(const std::string& path);
  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  std::expected<void, std::string> exec(std::string_view sql);
  std::expected<Statement, std::string> prepare(std::string_view sql);
  std::int64_t changes() const;
  // True from a write the store refused (disk full, I/O error, read-only) until
  // a write succeeds again. Safe to read from any thread.
  bool write_failing() const { return health_->failing.load(); }
  // Counts the writes that succeeded, so a caller can tell whether any did
  // since it last looked. Safe to read from any thread.
  std::uint64_t writes_done() const { return health_->writes.load(); }
  // Commits a write that leaves nothing behind. SQLite opens a file it may not
  // write read-only without a word, and a store that already exists needs no
  // write to open, so only a real write shows the store is usable.
  std::expected<void, std::string> check_writable();

 private:
  friend class Statement;
  friend class Transaction;
  struct Health {
    std::atomic<bool> failing{false};
    std::atomic<std::uint64_t> writes{0};
  };
  explicit Database(sqlite3* db) : db_(db), health_(std::make_unique<Health>()) {}
  // Records the outcome of a step or exec that ended with rc.
  static void note_result(sqlite3* db, Health& health, int rc, bool wrote);
  sqlite3* db_ = nullptr;
  std::unique_ptr<Health> health_;  // on the heap: statements keep a pointer across moves
};

// One prepared statement. bind() takes the values in order; step() returns true
// while a row is available.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Statement& bind(std::initializer_list<SqlValue> values);
  std::expected<bool, std::string> step();
  // Runs to completion, for statements that return no rows.
  std::expected<void, std::string> run();

  std::int64_t integer(int column) const;
  double real(int column) const;
  std::string text(int column) const;
  bool is_null(int column) const;

 private:
  friend class Database;
  Statement(sqlite3* db, sqlite3_stmt* stmt, Database::Health* health) : db_(db), stmt_(stmt), health_(health) {}
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  Database::Health* health_ = nullptr;
  std::optional<std::string> bind_error_;
};

// Rolls back unless commit() succeeded, so every early return leaves the store unchanged.
class Transaction {
 public:
  static std::expected<Transaction, std::string> begin(Database& db);
  Transaction(Transaction&& other) noexcept : db_(other.db_), changes_at_begin_(other.changes_at_begin_) {
    other.db_ = nullptr;
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  std::expected<void, std::string> commit();

 private:
  explicit Transaction(Database& db) : db_(&db) {}
  Database* db_;
  int changes_at_begin_ = 0;
};

}  // namespace velkar::backend
