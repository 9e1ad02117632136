#pragma once
// Values the server records in the store for the admin command to follow.
#include <cstdint>
#include <expected>
#include <string>

#include "service/secrets.hpp"
#include "store/database.hpp"

namespace velkar::backend {

// The PBKDF2 cost serve hashes with; kDefaultPasswordIterations until a server
// has recorded its own, so accounts made by the admin command cost the same
// to check as every other.
std::expected<unsigned, std::string> recorded_password_iterations(Database& db);
std::expected<void, std::string> record_password_iterations(Database& db, unsigned iterations);

// A small committed write, so the store's health is known while nothing else writes.
std::expected<void, std::string> record_store_probe(Database& db, std::int64_t now_ms);

// The iteration count of the costliest password hash stored; 0 when none.
std::expected<std::int64_t, std::string> dearest_password_cost(Database& db);

}  // namespace velkar::backend
