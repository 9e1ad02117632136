/*
 * Stores top-up orders and moves them between states: pending orders expire with age, and a
 * payment marks an order paid and credits the account in the same transaction. Lookups go through
 * one_order, so the column list and the Order fields are matched in one place.
 */
#include "store/order_store.hpp"

#include "store/account_store.hpp"

namespace velkar::backend {

std::expected<void, std::string> insert_order(Database& db, const Order& o, std::int64_t now_ms) {
  auto st = db.prepare(
      "INSERT INTO orders(id, user_id, pack_id, amount_satang, grant_secs, payload, status, created_at_ms) "
      "VALUES(?, ?, ?, ?, ?, ?, ?, ?)");
  if (!st) return std::unexpected(st.error());
  st->bind({o.id, o.user_id, o.pack_id, o.amount_satang, o.grant_secs, o.payload, o.status, now_ms});
  return st->run();
}

namespace {

// `where` is pasted into the SQL, so it must be fixed text, with the values passed in args. The
// selected columns stand in the order of Order's fields, which the indexes below rely on.
std::expected<std::optional<Order>, std::string> one_order(Database& db, const std::string& where,
                                                           std::initializer_list<SqlValue> args) {
  auto st = db.prepare("SELECT id, user_id, pack_id, amount_satang, grant_secs, payload, status FROM orders " + where);
  if (!st) return std::unexpected(st.error());
  st->bind(args);
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<Order>{};
  return std::optional<Order>{
      Order{st->text(0), st->text(1), st->text(2), st->integer(3), st->integer(4), st->text(5), st->text(6)}};
}

}  // namespace

std::expected<std::optional<Order>, std::string> find_order(Database& db, std::string_view id) {
  return one_order(db, "WHERE id = ?", {std::string(id)});
}

// Several pending orders may match; the newest is returned.
std::expected<std::optional<Order>, std::string> find_open_order(Database& db, std::string_view user_id,
                                                                 std::string_view pack_id, std::int64_t since_ms) {
  return one_order(db,
                   "WHERE user_id = ? AND pack_id = ? AND status = 'pending' AND created_at_ms >= ? "
                   "ORDER BY created_at_ms DESC LIMIT 1",
                   {std::string(user_id), std::string(pack_id), since_ms});
}

// Both ages count from created_at_ms. An order created at 0 expires once now_ms passes 86,400,000
// (24 hours) and is deleted once it passes 2,678,400,000 (31 days).
std::expected<void, std::string> expire_orders(Database& db, std::int64_t now_ms) {
  auto tx = Transaction::begin(db);
  if (!tx) return std::unexpected(tx.error());
  auto expire = db.prepare("UPDATE orders SET status = 'expired' WHERE status = 'pending' AND created_at_ms < ?");
  if (!expire) return std::unexpected(expire.error());
  expire->bind({now_ms - kOrderOpenMs});
  if (auto r = expire->run(); !r) return r;
  auto drop = db.prepare("DELETE FROM orders WHERE status = 'expired' AND created_at_ms < ?");
  if (!drop) return std::unexpected(drop.error());
  drop->bind({now_ms - kOrderOpenMs - kExpiredOrderKeptMs});
  if (auto r = drop->run(); !r) return r;
  return tx->commit();
}

std::expected<Order, std::string> mark_order_paid(Database& db, std::string_view id, std::int64_t now_ms) {
  // This read comes before the transaction because the lock scope needs the order's user_id.
  auto owner = find_order(db, id);
  if (!owner) return std::unexpected(owner.error());
  if (!*owner) return std::unexpected("no order " + std::string(id));
  // The credit changes the balance: in the account's scope, as billing does.
  auto tx = Transaction::begin(db, {scope::account((*owner)->user_id)});
  if (!tx) return std::unexpected(tx.error());
  // Read again under the lock: the order may have been paid or deleted since the first read.
  auto order = find_order(db, id);
  if (!order) return std::unexpected(order.error());
  if (!*order) return std::unexpected("no order " + std::string(id));
  if ((*order)->status == "paid") return std::unexpected("order " + std::string(id) + " is already paid");
  // The condition accepts expired orders as well as pending ones, so a late payment still counts.
  auto st = db.prepare("UPDATE orders SET status = 'paid', paid_at_ms = ? WHERE id = ? AND status <> 'paid'");
  if (!st) return std::unexpected(st.error());
  st->bind({now_ms, std::string(id)});
  if (auto r = st->run(); !r) return std::unexpected(r.error());
  // The credit below must follow a real change of status, or one order could be credited twice.
  if (db.changes() != 1) return std::unexpected("order " + std::string(id) + " is already paid");
  if (auto r = add_credit(db, (*order)->user_id, (*order)->grant_secs); !r) return std::unexpected(r.error());
  if (auto r = tx->commit(); !r) return std::unexpected(r.error());
  // The copy was read before the update, so its status is set here to match the stored row.
  Order paid = **order;
  paid.status = "paid";
  return paid;
}

}  // namespace velkar::backend
