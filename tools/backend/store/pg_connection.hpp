#pragma once
#include <expected>
#include <memory>
#include <string>

#include "store/database.hpp"

namespace velkar::backend {

// A PostgreSQL database named by a connection URI (postgresql://…), through
// libpq. A connection the server dropped is opened again before the next
// statement outside a transaction.
std::expected<std::unique_ptr<Connection>, std::string> open_pg_connection(const std::string& uri);

}  // namespace velkar::backend
