#pragma once
// Top-up orders in the store.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/strict_json.hpp"
#include "sqlite_db.hpp"

namespace velkar::backend {

struct Order {
  std::string id;
  std::string user_id;
  std::string pack_id;
  std::int64_t amount_satang = 0;
  std::int64_t grant_secs = 0;
  std::string payload;
  std::string status;  // "pending" or "paid"
};

std::expected<void, std::string> insert_order(Database& db, const Order& order, std::int64_t now_ms);
std::expected<std::optional<Order>, std::string> find_order(Database& db, std::string_view id);
// Marks a pending order paid and credits its account, once.
std::expected<Order, std::string> mark_order_paid(Database& db, std::string_view id, std::int64_t now_ms);

}  // namespace velkar::backend
