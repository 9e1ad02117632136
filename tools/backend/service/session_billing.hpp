#pragma once
// The billing steps of a session. Each runs inside the caller's write
// transaction on a row read in that transaction, and changes the store only on
// the condition it read (the session still running, billed as far as read, the
// balance as read). Whatever the store and however many processes share it, a
// step is therefore taken once: a second attempt finds the condition gone and
// fails, and its transaction rolls back.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "store/session_store.hpp"
#include "store/database.hpp"

namespace velkar::backend {

// What a session owes for its time up to until_ms: every second it has begun,
// the first included, so no pattern of short sessions rides for free.
std::int64_t seconds_owed(const SessionRow& s, std::int64_t until_ms);

// Charges what the session owes up to until_ms and has not paid yet, never
// more than the balance. Returns the balance left.
std::expected<std::int64_t, std::string> charge_session(Database& db, SessionRow& s, std::int64_t until_ms);

// charge_session, then the session ends with the reason at now_ms.
std::expected<std::int64_t, std::string> finish_session(Database& db, SessionRow& s, std::string_view reason,
                                                        std::int64_t until_ms, std::int64_t now_ms);

// The session as it is now, read inside the caller's transaction.
std::expected<SessionRow, std::string> reread_session(Database& db, std::string_view id);

}  // namespace velkar::backend
