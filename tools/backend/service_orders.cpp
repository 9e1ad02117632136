// Top-up orders: a pack, its PromptPay payload and the payload's QR matrix.
#include "accounts.hpp"
#include "backend_log.hpp"
#include "orders.hpp"
#include "packs.hpp"
#include "promptpay.hpp"
#include "qr_matrix.hpp"
#include "request_fields.hpp"
#include "secrets.hpp"
#include "service.hpp"

namespace velkar::backend {

// Both the payload and the QR matrix are built before the insert, so a failure in either leaves no
// order row behind. The lock is held from authentication to the reply.
ApiResult Service::create_order(const Json& body, std::string_view token) {
  std::lock_guard lock(mutex_);
  auto user = authenticate(token);
  if (!user) return std::unexpected(user.error());
  auto pack_id = text_field(body, "pack_id", true);
  if (!pack_id) return std::unexpected(pack_id.error());
  auto pack = find_pack(*pack_id);
  if (!pack) return fail(400, "invalid_pack", "unknown pack id");

  Order order;
  // Upper-case letters and digits only: the id doubles as the payment reference.
  order.id = "VK";
  // Lower-case hex letters are shifted to upper case ('b' - 'a' + 'A' is 'B'); digits pass through
  // unchanged.
  for (char c : random_hex(6)) order.id.push_back(c >= 'a' ? static_cast<char>(c - 'a' + 'A') : c);
  order.user_id = user->id;
  order.pack_id = std::string(pack->id);
  order.amount_satang = pack->price_satang;
  // Credit is counted in seconds, so a 2-hour pack grants 7200. Nothing is added to the balance
  // here; the order only records the amount.
  order.grant_secs = pack->hours * 3600;
  order.status = "pending";
  auto payload = promptpay_payload(config_.promptpay_id, order.amount_satang, order.id);
  if (!payload) return internal_failure(payload.error());
  order.payload = *payload;
  auto matrix = qr_matrix(order.payload);
  if (!matrix) return internal_failure(matrix.error());
  if (auto r = insert_order(db_, order, clock_.now_ms()); !r) return internal_failure(r.error());
  log_line("order " + order.id + " created: user " + user->id + ", pack " + order.pack_id);
  // The stored price stays an integer number of satang; only the reply divides it, so 4950 is
  // shown as 49.5 baht.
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
