#pragma once
// Copies every row of one store into another, empty one (SQLite to
// PostgreSQL when an operator outgrows one machine), then checks the copy.
#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "store/database.hpp"

namespace velkar::backend {

struct StoreTotals {
  std::vector<std::pair<std::string, std::int64_t>> rows;  // table, row count
  std::int64_t balance_secs = 0;                           // all accounts
  std::int64_t billed_secs = 0;                            // all sessions
  std::string balances_digest;                             // every account's balance, by id
  bool operator==(const StoreTotals&) const = default;
};

std::expected<StoreTotals, std::string> store_totals(Database& db);

// Refuses a target that holds accounts, nodes, sessions, orders or invites.
// The copy is one transaction on the target: all of it or nothing. Returns the
// totals both stores agree on, or an error naming the first difference.
std::expected<StoreTotals, std::string> copy_store(Database& from, Database& to);

}  // namespace velkar::backend
