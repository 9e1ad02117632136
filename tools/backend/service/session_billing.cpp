/*
 * Turns a session's running time into debits on its account. finish_session goes through
 * charge_session, which gets the amount from seconds_owed, and both expect a row as reread_session
 * returns it. They update that row in memory as well, so after an error it may be ahead of the
 * store.
 */
#include "service/session_billing.hpp"

#include <algorithm>

#include "service/accounts.hpp"

namespace velkar::backend {

std::int64_t seconds_owed(const SessionRow& s, std::int64_t until_ms) {
  std::int64_t elapsed_ms = std::max<std::int64_t>(0, until_ms - s.started_at_ms);
  // Rounds up, with a floor of one: 0 ms and 1000 ms both owe 1 s, 1001 ms owes 2 s.
  return std::max<std::int64_t>(1, (elapsed_ms + 999) / 1000);
}

std::expected<std::int64_t, std::string> charge_session(Database& db, SessionRow& s, std::int64_t until_ms) {
  auto user = find_user_by_id(db, s.user_id);
  if (!user) return std::unexpected(user.error());
  if (!*user) return std::unexpected("session " + s.id + " has no account");
  std::int64_t balance = (*user)->balance_secs;
  // Owed is the session's total, so only the unbilled part is charged: 61 owed, 60 billed and a
  // balance of 500 give 1. With an empty balance nothing is written.
  std::int64_t charge = std::min(seconds_owed(s, until_ms) - s.billed_secs, balance);
  if (charge <= 0) return balance;
  auto debited = debit(db, s.user_id, balance, charge);
  if (!debited) return std::unexpected(debited.error());
  std::int64_t was = s.billed_secs;
  s.billed_secs += charge;
  auto billed = record_billed(db, s, was);
  if (!billed) return std::unexpected(billed.error());
  if (!*debited || !*billed) return std::unexpected("session " + s.id + " was billed meanwhile");
  return balance - charge;
}

std::expected<std::int64_t, std::string> finish_session(Database& db, SessionRow& s, std::string_view reason,
                                                        std::int64_t until_ms, std::int64_t now_ms) {
  auto balance = charge_session(db, s, until_ms);
  if (!balance) return balance;
  s.state = "ended";
  s.end_reason = std::string(reason);
  s.ended_at_ms = now_ms;
  auto ended = record_ended(db, s);
  if (!ended) return std::unexpected(ended.error());
  if (!*ended) return std::unexpected("session " + s.id + " ended meanwhile");
  return balance;
}

std::expected<SessionRow, std::string> reread_session(Database& db, std::string_view id) {
  auto found = find_session(db, id);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::unexpected("session " + std::string(id) + " is gone");
  return **found;
}

}  // namespace velkar::backend
