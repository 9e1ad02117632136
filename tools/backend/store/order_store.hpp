#pragma once
// Top-up orders in the store.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/strict_json.hpp"
#include "store/database.hpp"

namespace velkar::backend {

struct Order {
  std::string id;
  std::string user_id;
  std::string pack_id;
  std::int64_t amount_satang = 0;
  std::int64_t grant_secs = 0;
  std::string payload;
  std::string status;  // "pending", "paid" or "expired"
};

// How long an order waits for its payment; later the account gets a new one.
inline constexpr std::int64_t kOrderOpenMs = 24LL * 3600 * 1000;
// How long an expired, unpaid order is kept (a late payment can still be marked paid).
inline constexpr std::int64_t kExpiredOrderKeptMs = 30LL * 24 * 3600 * 1000;

std::expected<void, std::string> insert_order(Database& db, const Order& order, std::int64_t now_ms);
std::expected<std::optional<Order>, std::string> find_order(Database& db, std::string_view id);
// The account's pending order of the pack created at or after `since_ms`, if any.
std::expected<std::optional<Order>, std::string> find_open_order(Database& db, std::string_view user_id,
                                                                 std::string_view pack_id, std::int64_t since_ms);
// Pending orders older than the open time become "expired"; expired ones past
// their keeping time are deleted.
std::expected<void, std::string> expire_orders(Database& db, std::int64_t now_ms);
// Marks a pending (or expired) order paid and credits its account, once.
std::expected<Order, std::string> mark_order_paid(Database& db, std::string_view id, std::int64_t now_ms);

}  // namespace velkar::backend
