#pragma once
// Values the server records in the store for the admin command to follow.
#include <expected>
#include <string>

#include "service/secrets.hpp"
#include "store/sqlite_db.hpp"

namespace velkar::backend {

// The PBKDF2 cost serve hashes with; kDefaultPasswordIterations until a server
// has recorded its own, so accounts made by the admin command cost the same
// to check as every other.
std::expected<unsigned, std::string> recorded_password_iterations(Database& db);
std::expected<void, std::string> record_password_iterations(Database& db, unsigned iterations);

}  // namespace velkar::backend
