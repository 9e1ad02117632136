#pragma once
#include <expected>
#include <string>

#include "store/sqlite_db.hpp"

namespace velkar::backend {

// Opens the store file, creating it and its tables on first use.
std::expected<Database, std::string> open_store(const std::string& path);

}  // namespace velkar::backend
