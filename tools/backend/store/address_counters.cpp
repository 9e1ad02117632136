/*
 * Counts trial grants and sign-in attempts per address key as one timestamped row each, so a limit
 * is a count of the rows newer than some moment. Trials are counted and recorded by separate
 * calls, which the caller has to combine, while count_attempt checks and records in one
 * transaction.
 */
#include "store/address_counters.hpp"

#include <algorithm>

namespace velkar::backend {

// The bound is exclusive: a grant made exactly at since_ms is not counted.
std::expected<std::int64_t, std::string> trials_granted_since(Database& db, std::string_view key,
                                                              std::int64_t since_ms) {
  auto st = db.prepare("SELECT COUNT(*) FROM trial_grants WHERE address = ? AND at_ms > ?");
  if (!st) return std::unexpected(st.error());
  st->bind({std::string(key), since_ms});
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  return st->integer(0);
}

std::expected<void, std::string> record_trial(Database& db, std::string_view key, std::int64_t now_ms) {
  auto st = db.prepare("INSERT INTO trial_grants(address, at_ms) VALUES(?, ?)");
  if (!st) return std::unexpected(st.error());
  st->bind({std::string(key), now_ms});
  return st->run();
}

std::expected<std::optional<std::int64_t>, std::string> count_attempt(Database& db, std::string_view key,
                                                                       std::int64_t now_ms, std::int64_t max_attempts,
                                                                       std::int64_t window_ms) {
  // The address scope keeps the count and the insert together. Without it, two attempts could both
  // read one below the limit and both pass.
  auto tx = Transaction::begin(db, {scope::address(key)});
  if (!tx) return std::unexpected(tx.error());
  auto st = db.prepare("SELECT COUNT(*), MIN(at_ms) FROM auth_attempts WHERE address = ? AND at_ms > ?");
  if (!st) return std::unexpected(st.error());
  st->bind({std::string(key), now_ms - window_ms});
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (st->integer(0) >= max_attempts) {
    // Rounds up to whole seconds: with a 60000 ms window, the oldest attempt at 10000 and now at
    // 45500, 24500 ms remain and 25 is returned. Refused attempts add no row, so retrying does not
    // lengthen the wait.
    std::int64_t wait_ms = st->integer(1) + window_ms - now_ms;
    return std::optional<std::int64_t>{std::max<std::int64_t>(1, (wait_ms + 999) / 1000)};
  }
  auto add = db.prepare("INSERT INTO auth_attempts(address, at_ms) VALUES(?, ?)");
  if (!add) return std::unexpected(add.error());
  add->bind({std::string(key), now_ms});
  if (auto r = add->run(); !r) return std::unexpected(r.error());
  if (auto r = tx->commit(); !r) return std::unexpected(r.error());
  return std::optional<std::int64_t>{};
}

std::expected<void, std::string> forget_attempts_before(Database& db, std::int64_t before_ms) {
  // The inclusive bound complements the strict one in count_attempt. before_ms must lie at or
  // before the start of the longest window in use, or attempts that still count would be lost.
  auto st = db.prepare("DELETE FROM auth_attempts WHERE at_ms <= ?");
  if (!st) return std::unexpected(st.error());
  st->bind({before_ms});
  return st->run();
}

}  // namespace velkar::backend
