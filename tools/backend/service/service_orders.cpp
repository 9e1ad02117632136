// Top-up orders: a pack, its PromptPay payload and the payload's QR matrix.
#include "service/accounts.hpp"
#include "common/backend_log.hpp"
#include "store/order_store.hpp"
#include "service/packs.hpp"
#include "service/promptpay.hpp"
#include "service/qr_matrix.hpp"
#include "http/request_fields.hpp"
#include "service/secrets.hpp"
#include "service/service.hpp"

namespace velkar::backend {

void Service::expire_orders(std::int64_t now_ms) {
  constexpr std::int64_t kOrderSweepMs = 60'000;
  if (now_ms - last_order_sweep_ms_ < kOrderSweepMs) return;
  last_order_sweep_ms_ = now_ms;
  if (auto r = velkar::backend::expire_orders(db_, now_ms); !r) log_line("sweep: orders: " + r.error());
}

ApiResult Service::create_order(const Json& body, std::string_view token) {
  std::lock_guard lock(mutex_);
  auto user = authenticate(token);
  if (!user) return std::unexpected(user.error());
  auto pack_id = text_field(body, "pack_id", true);
  if (!pack_id) return std::unexpected(pack_id.error());
  auto pack = find_pack(*pack_id);
  if (!pack) return fail(400, "invalid_pack", "unknown pack id");

  // One open order per pack and account: asking again shows the same QR code,
  // so an account holds at most one open order per pack.
  std::int64_t now = clock_.now_ms();
  // In the account's scope: two processes asked at once give one order.
  auto tx = Transaction::begin(db_, {scope::account(user->id)});
  if (!tx) return internal_failure(tx.error());
  auto open = find_open_order(db_, user->id, pack->id, now - kOrderOpenMs);
  if (!open) return internal_failure(open.error());
  Order order;
  if (*open) {
    order = **open;
  } else {
    // Upper-case letters and digits only: the id doubles as the payment reference.
    order.id = "VK";
    for (char c : random_hex(6)) order.id.push_back(c >= 'a' ? static_cast<char>(c - 'a' + 'A') : c);
    order.user_id = user->id;
    order.pack_id = std::string(pack->id);
    order.amount_satang = pack->price_satang;
    order.grant_secs = pack->hours * 3600;
    order.status = "pending";
    auto payload = promptpay_payload(config_.promptpay_id, order.amount_satang, order.id);
    if (!payload) return internal_failure(payload.error());
    order.payload = *payload;
  }
  auto matrix = qr_matrix(order.payload);
  if (!matrix) return internal_failure(matrix.error());
  if (!*open) {
    if (auto r = insert_order(db_, order, now); !r) return internal_failure(r.error());
  }
  if (auto r = tx->commit(); !r) return internal_failure(r.error());
  if (!*open) log_line("order " + order.id + " created: user " + user->id + ", pack " + order.pack_id);
  return Json{{"order_id", order.id},
              {"pack_id", order.pack_id},
              {"amount_thb", static_cast<double>(order.amount_satang) / 100.0},
              {"hours", pack->hours},
              {"grant_secs", order.grant_secs},
              {"promptpay_payload", order.payload},
              {"status", order.status},
              {"qr_matrix", *matrix}};
}

}  // namespace velkar::backend
