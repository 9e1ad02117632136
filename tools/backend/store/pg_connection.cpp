/*
 * Runs the store's Connection and StatementImpl interfaces on libpq. A connection owns the PGconn
 * and remembers which SQL texts it has prepared on the server; a statement collects its values as
 * text, sends them on the first step and then walks the fetched rows. Apart from ROLLBACK,
 * commands pass through finish, which frees or hands on the result, sets the change count and
 * reports to the store health. Statements refer back to their connection, so they must be
 * destroyed before it.
 */
#include "store/pg_connection.hpp"

#include <libpq-fe.h>

#include <charconv>
#include <cstdlib>
#include <unordered_map>
#include <utility>

namespace velkar::backend {
namespace {

struct ResultFree {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

// "?" placeholders become "$1", "$2" …; quoted text is left alone.
std::string numbered_placeholders(std::string_view sql) {
  // For example, "a = '?' AND b = ?" becomes "a = '?' AND b = $1". A doubled quote inside a
  // literal flips the flag twice and so leaves it as it was.
  std::string out;
  out.reserve(sql.size() + 16);
  bool quoted = false;
  int n = 0;
  for (char c : sql) {
    if (c == '\'') quoted = !quoted;
    if (c == '?' && !quoted) {
      out += '$';
      out += std::to_string(++n);
    } else {
      out += c;
    }
  }
  return out;
}

// libpq ends its messages with a newline. A null or blank message becomes "unknown error", so
// callers can append the result as it is.
std::string trimmed(const char* message) {
  std::string s = message ? message : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s.empty() ? "unknown error" : s;
}

// The value must not be null: std::get would throw on monostate, which is why bind sorts nulls out
// first. For doubles, to_chars writes the shortest text that reads back as the same number.
std::string as_text(const SqlValue& v) {
  if (auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
  if (auto* d = std::get_if<double>(&v)) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, *d);
    return std::string(buf, r.ptr);
  }
  return std::get<std::string>(v);
}

class PgConnection;

class PgStatement final : public StatementImpl {
 public:
  PgStatement(PgConnection& c, std::string name) : c_(c), name_(std::move(name)) {}
  // Values are appended in placeholder order, so one call has to supply the whole list.
  void bind(std::span<const SqlValue> values) override {
    for (const SqlValue& v : values) {
      params_.push_back(std::holds_alternative<std::monostate>(v) ? std::nullopt : std::optional(as_text(v)));
    }
  }
  std::expected<bool, std::string> step() override;
  // Results arrive in text format and are parsed here. A NULL comes as an empty string and reads
  // as 0, so use is_null where the difference matters. As with the other readers, a step must have
  // returned true first.
  std::int64_t integer(int column) const override {
    return std::strtoll(PQgetvalue(result_.get(), row_, column), nullptr, 10);
  }
  double real(int column) const override { return std::strtod(PQgetvalue(result_.get(), row_, column), nullptr); }
  std::string text(int column) const override {
    return std::string(PQgetvalue(result_.get(), row_, column),
                       static_cast<std::size_t>(PQgetlength(result_.get(), row_, column)));
  }
  bool is_null(int column) const override { return PQgetisnull(result_.get(), row_, column) == 1; }
  SqlValue value(int column) const override {
    if (is_null(column)) return {};
    // Types not listed here, such as numeric or boolean, are returned as their text.
    switch (PQftype(result_.get(), column)) {
      case 20:  // int8
      case 21:  // int2
      case 23:  // int4
        return integer(column);
      case 700:  // float4
      case 701:  // float8
        return real(column);
      default:
        return text(column);
    }
  }
  int columns() const override { return result_ ? PQnfields(result_.get()) : 0; }

 private:
  PgConnection& c_;
  std::string name_;
  std::vector<std::optional<std::string>> params_;
  Result result_;
  // Starts one before the first row, so the first successful step lands on row 0.
  int row_ = -1;
  bool ran_ = false;
};

class PgConnection final : public Connection {
 public:
  explicit PgConnection(PGconn* conn) : conn_(conn) {}
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;
  ~PgConnection() override { PQfinish(conn_); }

  Dialect dialect() const override { return Dialect::postgresql; }

  std::expected<void, std::string> exec(std::string_view sql) override {
    if (auto r = usable(); !r) return r;
    auto r = finish(PQexec(conn_, std::string(sql).c_str()));
    if (!r) return std::unexpected(r.error());
    return {};
  }

  std::expected<std::unique_ptr<StatementImpl>, std::string> prepare(std::string_view sql) override {
    if (auto r = usable(); !r) return std::unexpected(r.error());
    std::string key(sql);
    // The cache is keyed by the text with "?" in it. The first statement is named "v1", the second
    // "v2"; entries are added one by one or cleared all together, so a name is not reused within a
    // server session.
    auto found = prepared_.find(key);
    if (found == prepared_.end()) {
      std::string name(1, 'v');
      name += std::to_string(prepared_.size() + 1);
      // No parameter types are given, so the server infers them from the SQL.
      if (auto r = finish(PQprepare(conn_, name.c_str(), numbered_placeholders(sql).c_str(), 0, nullptr)); !r) {
        return std::unexpected(r.error());
      }
      found = prepared_.emplace(std::move(key), std::move(name)).first;
    }
    return std::make_unique<PgStatement>(*this, found->second);
  }

  std::int64_t changes() const override { return changes_; }

  // Advisory locks held to the transaction's end, one per scope, in the
  // caller's (sorted) order, so two transactions never wait on each other.
  std::expected<void, std::string> begin(std::span<const std::string> scopes) override {
    if (auto r = exec("BEGIN"); !r) return r;
    // Set after BEGIN has succeeded: until then a dropped connection may still be reopened,
    // afterwards it has to be an error.
    in_transaction_ = true;
    wrote_in_transaction_ = false;
    for (const std::string& s : scopes) {
      if (auto r = run_locked("SELECT pg_advisory_xact_lock(hashtextextended($1, 0))", s); !r) {
        // Ends the transaction, which also releases the scopes locked so far.
        rollback();
        return std::unexpected(r.error());
      }
    }
    return {};
  }

  std::expected<void, std::string> commit() override {
    bool wrote = wrote_in_transaction_;
    in_transaction_ = false;
    auto r = finish(PQexec(conn_, "COMMIT"));
    if (!r) return std::unexpected(r.error());
    // A failed transaction answers COMMIT with ROLLBACK.
    if (std::string_view(PQcmdStatus(r->get())) == "ROLLBACK") {
      return std::unexpected(std::string("database: transaction rolled back"));
    }
    // Writes inside a transaction are reported here, since before the commit they could still be
    // undone.
    if (wrote) health().wrote();
    return {};
  }

  void rollback() override {
    in_transaction_ = false;
    // Skipped when the connection is gone or no transaction is open, so a call after a failed
    // commit does nothing needless.
    if (PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) != PQTRANS_IDLE) {
      Result res(PQexec(conn_, "ROLLBACK"));
    }
  }

  std::expected<void, std::string> check_writable() override {
    // Proves writability with a real committed write; the upsert keeps repeated checks to one
    // settings row.
    if (auto r = begin({}); !r) return r;
    auto r = exec(
        "INSERT INTO settings(name, value) VALUES('write_check', '1') "
        "ON CONFLICT(name) DO UPDATE SET value = excluded.value");
    if (!r) {
      rollback();
      return r;
    }
    return commit();
  }

  // Unlike the locks in begin, this one belongs to the server session: it outlasts transactions
  // and ends with unlock or with the connection. It answers at once instead of waiting.
  std::expected<bool, std::string> try_lock(std::string_view name) override {
    auto r = run_locked("SELECT pg_try_advisory_lock(hashtextextended($1, 0))", name);
    if (!r) return std::unexpected(r.error());
    return std::string_view(PQgetvalue(r->get(), 0, 0)) == "t";
  }

  // The outcome is ignored; if the connection was lost, the lock went with its session.
  void unlock(std::string_view name) override {
    (void)run_locked("SELECT pg_advisory_unlock(hashtextextended($1, 0))", name);
  }

  // The outcome of a command: its result, or the server's message. Refusals
  // that mean the store cannot write mark it failing.
  std::expected<Result, std::string> finish(PGresult* raw) {
    // Takes ownership first, so the result is freed on each path. A null result counts as a fatal
    // error.
    Result res(raw);
    ExecStatusType status = res ? PQresultStatus(res.get()) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
      // Commands without a row count give an empty string, hence 0. Even a prepare overwrites the
      // value, so changes() must be read right after the write it is about.
      changes_ = std::strtoll(PQcmdTuples(res.get()), nullptr, 10);
      std::string_view command = PQcmdStatus(res.get());
      bool wrote = command.starts_with("INSERT") || command.starts_with("UPDATE") || command.starts_with("DELETE");
      if (wrote) {
        if (in_transaction_) {
          wrote_in_transaction_ = true;
        } else {
          health().wrote();
        }
      }
      return res;
    }
    std::string state = res ? trimmed(PQresultErrorField(res.get(), PG_DIAG_SQLSTATE)) : "";
    // The two-character prefixes match whole SQLSTATE classes, while 25006 is matched exactly.
    // Errors outside these, such as a violated constraint, say nothing about the store's health.
    bool store_refused = state.starts_with("53") || state.starts_with("58") || state.starts_with("08") ||
                         state == "25006" || PQstatus(conn_) == CONNECTION_BAD;
    if (store_refused) health().refused();
    return std::unexpected("database: " + trimmed(res ? PQresultErrorMessage(res.get()) : PQerrorMessage(conn_)));
  }

  PGconn* raw() { return conn_; }

 private:
  // Opens the connection again when the server dropped it, between transactions.
  std::expected<void, std::string> usable() {
    if (PQstatus(conn_) == CONNECTION_OK) return {};
    // Reconnecting here would lose the transaction's earlier statements and its locks, and the
    // rest would run outside it.
    if (in_transaction_) return std::unexpected(std::string("database: connection lost"));
    PQreset(conn_);
    // Prepared statements live in the server session, so the remembered names mean nothing after a
    // reset.
    prepared_.clear();
    if (PQstatus(conn_) != CONNECTION_OK) {
      health().refused();
      return std::unexpected("database: " + trimmed(PQerrorMessage(conn_)));
    }
    return {};
  }

  std::expected<Result, std::string> run_locked(const char* sql, std::string_view arg) {
    if (auto r = usable(); !r) return std::unexpected(r.error());
    std::string value(arg);
    const char* params[] = {value.c_str()};
    return finish(PQexecParams(conn_, sql, 1, nullptr, params, nullptr, nullptr, 0));
  }

  PGconn* conn_;
  std::unordered_map<std::string, std::string> prepared_;  // SQL text -> statement name
  std::int64_t changes_ = 0;
  bool in_transaction_ = false;
  bool wrote_in_transaction_ = false;
};

std::expected<bool, std::string> PgStatement::step() {
  // The first step sends the statement and fetches all its rows; later ones just advance. There is
  // no reconnect on this path, since a new session would not know name_.
  if (!ran_) {
    ran_ = true;
    std::vector<const char*> values;
    // A null pointer is how libpq takes an SQL NULL.
    for (const auto& p : params_) values.push_back(p ? p->c_str() : nullptr);
    auto res = c_.finish(PQexecPrepared(c_.raw(), name_.c_str(), static_cast<int>(values.size()), values.data(),
                                        nullptr, nullptr, 0));
    if (!res) return std::unexpected(res.error());
    result_ = std::move(*res);
  }
  // With two rows, row_ goes from -1 to 0 to 1, and the third call returns false. A plain INSERT
  // or UPDATE has no rows and returns false at once.
  if (row_ + 1 >= PQntuples(result_.get())) return false;
  ++row_;
  return true;
}

void ignore_notice(void*, const char*) {}

}  // namespace

std::expected<std::unique_ptr<Connection>, std::string> open_pg_connection(const std::string& uri) {
  // The URI's own settings win over these defaults.
  const char* keys[] = {"connect_timeout", "application_name", "dbname", nullptr};
  const char* values[] = {"10", "velkar-backend", uri.c_str(), nullptr};
  // dbname stands last because libpq lets the expanded URI override the entries before it.
  PGconn* conn = PQconnectdbParams(keys, values, /*expand_dbname=*/1);
  if (!conn) return std::unexpected(std::string("cannot connect to PostgreSQL: out of memory"));
  if (PQstatus(conn) != CONNECTION_OK) {
    // Copied before PQfinish frees the connection that holds the message.
    std::string message = trimmed(PQerrorMessage(conn));
    PQfinish(conn);
    return std::unexpected("cannot connect to PostgreSQL: " + message);
  }
  // Notices ("relation already exists, skipping") are not errors and would
  // otherwise be written to standard error unescaped.
  PQsetNoticeProcessor(conn, ignore_notice, nullptr);
  return std::make_unique<PgConnection>(conn);
}

}  // namespace velkar::backend
