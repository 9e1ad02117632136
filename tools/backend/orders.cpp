/*
 * Stores top-up orders, looks them up and settles them. mark_order_paid reads the order through
 * find_order, changes its status and credits the account between one begin and one commit.
 * Database errors come back as text.
 */
#include "orders.hpp"

#include "accounts.hpp"

namespace velkar::backend {

std::expected<void, std::string> insert_order(Database& db, const Order& o, std::int64_t now_ms) {
  auto st = db.prepare(
      "INSERT INTO orders(id, user_id, pack_id, amount_satang, grant_secs, payload, status, created_at_ms) "
      "VALUES(?, ?, ?, ?, ?, ?, ?, ?)");
  if (!st) return std::unexpected(st.error());
  st->bind({o.id, o.user_id, o.pack_id, o.amount_satang, o.grant_secs, o.payload, o.status, now_ms});
  return st->run();
}

// Two layers of result: an error means the query failed, an empty optional means no order has this
// id.
std::expected<std::optional<Order>, std::string> find_order(Database& db, std::string_view id) {
  auto st = db.prepare(
      "SELECT id, user_id, pack_id, amount_satang, grant_secs, payload, status FROM orders WHERE id = ?");
  if (!st) return std::unexpected(st.error());
  st->bind({std::string(id)});
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<Order>{};
  // The column numbers follow the SELECT list above, so the two must change together.
  return std::optional<Order>{
      Order{st->text(0), st->text(1), st->text(2), st->integer(3), st->integer(4), st->text(5), st->text(6)}};
}

std::expected<Order, std::string> mark_order_paid(Database& db, std::string_view id, std::int64_t now_ms) {
  auto tx = Transaction::begin(db);
  if (!tx) return std::unexpected(tx.error());
  auto order = find_order(db, id);
  if (!order) return std::unexpected(order.error());
  if (!*order) return std::unexpected("no order " + std::string(id));
  // A second call for the same order finds "paid" and stops here, before add_credit.
  if ((*order)->status != "pending") return std::unexpected("order " + std::string(id) + " is already " + (*order)->status);
  auto st = db.prepare("UPDATE orders SET status = 'paid', paid_at_ms = ? WHERE id = ? AND status = 'pending'");
  if (!st) return std::unexpected(st.error());
  st->bind({now_ms, std::string(id)});
  if (auto r = st->run(); !r) return std::unexpected(r.error());
  // The credit is the grant_secs stored with the order.
  if (auto r = add_credit(db, (*order)->user_id, (*order)->grant_secs); !r) return std::unexpected(r.error());
  if (auto r = tx->commit(); !r) return std::unexpected(r.error());
  // The copy was read before the update, so its status is set by hand.
  Order paid = **order;
  paid.status = "paid";
  return paid;
}

}  // namespace velkar::backend
