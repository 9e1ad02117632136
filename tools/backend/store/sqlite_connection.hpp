#pragma once
#include <expected>
#include <memory>
#include <string>

#include "store/database.hpp"

namespace velkar::backend {

// A SQLite file (created when missing) in WAL mode, waiting up to 5 s for
// another process's write lock.
std::expected<std::unique_ptr<Connection>, std::string> open_sqlite_connection(const std::string& path);

}  // namespace velkar::backend
