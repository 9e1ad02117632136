#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "store/database.hpp"

namespace velkar::backend {

// Opens the store (a SQLite file, created on first use, or a postgresql://
// URI) and brings its schema to the latest version. Safe when several
// processes open one store at once.
std::expected<Database, std::string> open_store(const std::string& location);
int latest_schema_version();

// The column that keeps the order rows were added in.
std::string_view row_order(const Database& db);

}  // namespace velkar::backend
