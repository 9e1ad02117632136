#pragma once
// What the service counts per client address (an IPv4 address or an IPv6
// /64): trial grants and sign-in attempts. Kept in the store, so every
// process sharing it counts the same.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "store/database.hpp"

namespace velkar::backend {

std::expected<std::int64_t, std::string> trials_granted_since(Database& db, std::string_view key,
                                                              std::int64_t since_ms);
std::expected<void, std::string> record_trial(Database& db, std::string_view key, std::int64_t now_ms);

// Counts an attempt in its own transaction and returns nothing, or refuses it
// (uncounted) with the whole seconds until the oldest attempt in the window
// leaves it (at least 1).
std::expected<std::optional<std::int64_t>, std::string> count_attempt(Database& db, std::string_view key,
                                                                       std::int64_t now_ms, std::int64_t max_attempts,
                                                                       std::int64_t window_ms);
// Forgets attempts that left every window, so the table cannot grow without bound.
std::expected<void, std::string> forget_attempts_before(Database& db, std::int64_t before_ms);

}  // namespace velkar::backend
