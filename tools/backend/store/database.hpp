#pragma once
// One connection to the store, SQLite or PostgreSQL, behind one small
// interface: statements bind by position ("?") and step row by row; every
// failure is an error text carrying the store's own message. The store
// operations above it are written once, in SQL both stores accept; the few
// places where the two differ ask dialect().
#include <atomic>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velkar::backend {

using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string>;

enum class Dialect { sqlite, postgresql };

// Whether a store location names a PostgreSQL database (a postgresql:// or
// postgres:// connection URI) rather than a SQLite file.
bool is_postgresql_location(std::string_view location);

class StatementImpl {
 public:
  virtual ~StatementImpl() = default;
  virtual void bind(std::span<const SqlValue> values) = 0;
  virtual std::expected<bool, std::string> step() = 0;
  virtual std::int64_t integer(int column) const = 0;
  virtual double real(int column) const = 0;
  virtual std::string text(int column) const = 0;
  virtual bool is_null(int column) const = 0;
  // The column as the store holds it (used to copy rows between stores).
  virtual SqlValue value(int column) const = 0;
  virtual int columns() const = 0;
};

// Health of a connection, shared by its statements. Safe from any thread.
struct StoreHealth {
  std::atomic<bool> failing{false};
  std::atomic<std::uint64_t> writes{0};
  void refused() { failing.store(true); }
  void wrote() {
    failing.store(false);
    writes.fetch_add(1);
  }
};

class Connection {
 public:
  virtual ~Connection() = default;
  virtual Dialect dialect() const = 0;
  virtual std::expected<void, std::string> exec(std::string_view sql) = 0;
  virtual std::expected<std::unique_ptr<StatementImpl>, std::string> prepare(std::string_view sql) = 0;
  // Rows changed by the last statement that ran to completion.
  virtual std::int64_t changes() const = 0;
  // A write transaction. While it is open, no other transaction naming one of
  // the same scopes runs, in this process or another: SQLite takes its one
  // writer lock for every transaction, PostgreSQL one advisory lock per scope.
  virtual std::expected<void, std::string> begin(std::span<const std::string> scopes) = 0;
  virtual std::expected<void, std::string> commit() = 0;
  virtual void rollback() = 0;
  // Commits a write that leaves nothing behind.
  virtual std::expected<void, std::string> check_writable() = 0;
  // A lock outside transactions that at most one connection holds at a time;
  // false at once when another holds it.
  virtual std::expected<bool, std::string> try_lock(std::string_view name) = 0;
  virtual void unlock(std::string_view name) = 0;
  StoreHealth& health() { return *health_; }

 private:
  std::unique_ptr<StoreHealth> health_ = std::make_unique<StoreHealth>();
};

class Statement;

// The store connection the service and the admin command hold: a movable
// handle on either implementation.
class Database {
 public:
  explicit Database(std::unique_ptr<Connection> impl) : impl_(std::move(impl)) {}
  // A SQLite file, created when missing (no schema: see open_store).
  static std::expected<Database, std::string> open(const std::string& path);
  // Either store, by location: a postgresql:// URI or a SQLite file.
  static std::expected<Database, std::string> connect(const std::string& location);

  Dialect dialect() const { return impl_->dialect(); }
  std::expected<void, std::string> exec(std::string_view sql) { return impl_->exec(sql); }
  std::expected<Statement, std::string> prepare(std::string_view sql);
  std::int64_t changes() const { return impl_->changes(); }
  // True from a write the store refused (disk full, I/O error, read-only, the
  // server gone) until a write succeeds again. Safe to read from any thread.
  bool write_failing() const { return impl_->health().failing.load(); }
  // Counts the writes that succeeded. Safe to read from any thread.
  std::uint64_t writes_done() const { return impl_->health().writes.load(); }
  // A real write: SQLite opens a file it may not write read-only without a
  // word, and a store that already exists needs no write to open.
  std::expected<void, std::string> check_writable() { return impl_->check_writable(); }
  std::expected<bool, std::string> try_lock(std::string_view name) { return impl_->try_lock(name); }
  void unlock(std::string_view name) { impl_->unlock(name); }
  Connection& connection() { return *impl_; }

 private:
  std::unique_ptr<Connection> impl_;
};

// One prepared statement. bind() takes the values in order; step() returns true
// while a row is available.
class Statement {
 public:
  explicit Statement(std::unique_ptr<StatementImpl> impl) : impl_(std::move(impl)) {}
  Statement& bind(std::initializer_list<SqlValue> values) {
    impl_->bind(std::span<const SqlValue>(values.begin(), values.size()));
    return *this;
  }
  Statement& bind(std::span<const SqlValue> values) {
    impl_->bind(values);
    return *this;
  }
  std::expected<bool, std::string> step() { return impl_->step(); }
  // Runs to completion, for statements that return no rows.
  std::expected<void, std::string> run();

  std::int64_t integer(int column) const { return impl_->integer(column); }
  double real(int column) const { return impl_->real(column); }
  std::string text(int column) const { return impl_->text(column); }
  bool is_null(int column) const { return impl_->is_null(column); }
  SqlValue value(int column) const { return impl_->value(column); }
  int columns() const { return impl_->columns(); }

 private:
  std::unique_ptr<StatementImpl> impl_;
};

// Lock scopes a transaction names (see Connection::begin): one per account,
// node, client address, invite code or user name whose rows it reads to decide.
namespace scope {
inline std::string account(std::string_view id) { return "account:" + std::string(id); }
inline std::string node(std::string_view id) { return "node:" + std::string(id); }
inline std::string address(std::string_view key) { return "address:" + std::string(key); }
inline std::string invite(std::string_view code) { return "invite:" + std::string(code); }
inline std::string username(std::string_view name) { return "username:" + std::string(name); }
inline std::string order(std::string_view id) { return "order:" + std::string(id); }
}  // namespace scope

// Rolls back unless commit() succeeded, so every early return leaves the store unchanged.
class Transaction {
 public:
  static std::expected<Transaction, std::string> begin(Database& db, std::initializer_list<std::string> scopes = {});
  static std::expected<Transaction, std::string> begin(Database& db, std::vector<std::string> scopes);
  Transaction(Transaction&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  std::expected<void, std::string> commit();

 private:
  explicit Transaction(Database& db) : db_(&db) {}
  Database* db_;
};

}  // namespace velkar::backend
