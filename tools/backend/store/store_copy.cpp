/*
 * Fills an empty store with the rows of another and compares the two afterwards. copy_store checks
 * the target, opens a transaction on each side, copies table by table, and takes totals from the
 * source before the target commits and from the target after. The kTables list drives both the
 * copying and the row counts, so a table or column left out of it is neither copied nor noticed as
 * different.
 */
#include "store/store_copy.hpp"

#include <openssl/evp.h>

#include <string_view>

#include "store/store_schema.hpp"

namespace velkar::backend {
namespace {

// Name and columns are pasted into SQL text as they stand. The same column list serves the SELECT
// and the INSERT, so the value read at one position is written to the column of the same name.
struct Table {
  const char* name;
  const char* columns;
  bool ordered;  // keep the order rows were added in (listings show it)
};

// Parents before children, so references hold at every row.
constexpr Table kTables[] = {
    {"settings", "name, value", false},
    {"users", "id, username, display_name, password_hash, balance_secs, is_admin, created_at_ms", false},
    {"tokens", "token_hash, user_id, created_at_ms", false},
    {"invites", "code, uses_left, grant_secs, created_at_ms", false},
    {"redemptions", "code, user_id, at_ms", false},
    {"trial_grants", "address, at_ms", false},
    {"auth_attempts", "address, at_ms", false},
    {"nodes", "id, json", true},
    {"node_agents", "node_id, secret_digest, registered_at_ms, last_check_in_ms, relay_ok", false},
    {"sessions",
     "id, user_id, node_id, game_id, region, client_version, client_public_key, tunnel_ip, state, end_reason, "
     "client_reason, started_at_ms, last_seen_ms, ended_at_ms, billed_secs, tx_bytes, rx_bytes, heartbeats, "
     "last_ping_ms, last_jitter_ms, relay_peer",
     true},
    {"orders", "id, user_id, pack_id, amount_satang, grant_secs, payload, status, created_at_ms, paid_at_ms", false},
};

// A missing row or a NULL gives 0, so SUM over an empty table counts as zero and not as an error.
std::expected<std::int64_t, std::string> single_integer(Database& db, const std::string& sql) {
  auto st = db.prepare(sql);
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  return *row && !st->is_null(0) ? st->integer(0) : 0;
}

// One mark, plus one for each comma: "code, user_id, at_ms" has two commas and gives "?, ?, ?".
// The list must therefore hold plain column names, with no expression that contains a comma.
std::string placeholders(std::string_view columns) {
  std::string out = "?";
  for (char c : columns) {
    if (c == ',') out += ", ?";
  }
  return out;
}

std::expected<std::int64_t, std::string> copy_table(Database& from, Database& to, const Table& t) {
  std::string select = std::string("SELECT ") + t.columns + " FROM " + t.name;
  // The ordering column is not in the column list, so its values are not carried over; inserting
  // in this order lets the target number the rows in the same sequence.
  if (t.ordered) select += " ORDER BY " + std::string(row_order(from));
  auto read = from.prepare(select);
  if (!read) return std::unexpected(read.error());
  std::string insert =
      std::string("INSERT INTO ") + t.name + "(" + t.columns + ") VALUES(" + placeholders(t.columns) + ")";
  std::int64_t copied = 0;
  std::vector<SqlValue> values;
  for (;;) {
    auto row = read->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return copied;
    values.clear();
    for (int c = 0; c < read->columns(); ++c) values.push_back(read->value(c));
    auto write = to.prepare(insert);
    if (!write) return std::unexpected(write.error());
    write->bind(std::span<const SqlValue>(values));
    if (auto r = write->run(); !r) return std::unexpected(std::string(t.name) + ": " + r.error());
    ++copied;
  }
}

}  // namespace

std::expected<StoreTotals, std::string> store_totals(Database& db) {
  StoreTotals totals;
  for (const Table& t : kTables) {
    auto n = single_integer(db, std::string("SELECT COUNT(*) FROM ") + t.name);
    if (!n) return std::unexpected(n.error());
    // Rows are added in kTables order, which lets copy_store compare two results index by index.
    totals.rows.emplace_back(t.name, *n);
  }
  auto balance = single_integer(db, "SELECT SUM(balance_secs) FROM users");
  if (!balance) return std::unexpected(balance.error());
  totals.balance_secs = *balance;
  auto billed = single_integer(db, "SELECT SUM(billed_secs) FROM sessions");
  if (!billed) return std::unexpected(billed.error());
  totals.billed_secs = *billed;
  // Every account's balance, not only their sum: a digest of "id=secs" lines in id order.
  auto st = db.prepare("SELECT id, balance_secs FROM users ORDER BY id");
  if (!st) return std::unexpected(st.error());
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    // With accounts a=10 and b=20, swapping the balances still sums to 30 but changes these lines,
    // and so the digest.
    std::string line = st->text(0) + "=" + std::to_string(st->integer(1)) + "\n";
    EVP_DigestUpdate(ctx.get(), line.data(), line.size());
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &size);
  static constexpr char kHex[] = "0123456789abcdef";
  for (unsigned int i = 0; i < size; ++i) {
    // High half first: byte 0xAB becomes "ab", and the 32 bytes of SHA-256 become 64 characters.
    totals.balances_digest += kHex[digest[i] >> 4];
    totals.balances_digest += kHex[digest[i] & 15];
  }
  return totals;
}

std::expected<StoreTotals, std::string> copy_store(Database& from, Database& to) {
  // The settings table is not checked, because a freshly set up target may already have rows
  // there.
  for (const char* table : {"users", "nodes", "sessions", "orders", "invites"}) {
    auto n = single_integer(to, std::string("SELECT COUNT(*) FROM ") + table);
    if (!n) return std::unexpected(n.error());
    if (*n != 0) return std::unexpected(std::string("the target store is not empty (") + table + ")");
  }
  // One consistent view of the source while it is read.
  if (auto r = from.exec("BEGIN"); !r) return std::unexpected(r.error());
  // The lambda gathers every early return, so the source's transaction is ended below whatever
  // happened. Its local tx rolls the target back unless the commit succeeded.
  auto source = [&]() -> std::expected<StoreTotals, std::string> {
    auto tx = Transaction::begin(to);
    if (!tx) return std::unexpected(tx.error());
    // The schema's own rows (the recorded password cost) are replaced by the source's.
    if (auto r = to.exec("DELETE FROM settings"); !r) return std::unexpected(r.error());
    for (const Table& t : kTables) {
      if (auto n = copy_table(from, to, t); !n) return std::unexpected(n.error());
    }
    // Taken before the target commits, so a failure here still leaves the target unchanged.
    auto totals = store_totals(from);
    if (!totals) return totals;
    if (auto r = tx->commit(); !r) return std::unexpected(r.error());
    return totals;
  }();
  (void)from.exec("COMMIT");
  if (!source) return source;
  // This reads what the target has committed; an error from here on reports a difference but does
  // not undo the copy.
  auto copied = store_totals(to);
  if (!copied) return copied;
  for (std::size_t i = 0; i < source->rows.size(); ++i) {
    if (source->rows[i] != copied->rows[i]) {
      return std::unexpected("copy differs: " + source->rows[i].first + " has " +
                             std::to_string(source->rows[i].second) + " rows in the source, " +
                             std::to_string(copied->rows[i].second) + " in the target");
    }
  }
  if (source->balance_secs != copied->balance_secs || source->balances_digest != copied->balances_digest) {
    return std::unexpected(std::string("copy differs: account balances"));
  }
  if (source->billed_secs != copied->billed_secs) return std::unexpected(std::string("copy differs: billed seconds"));
  return copied;
}

}  // namespace velkar::backend
