/*
 * Creates a top-up order on a detached thread and leaves the result in the shared state. The
 * starter claims the busy flag and notes the account generation; the worker sends the request and
 * hands that generation back with the reply. A reply for an older generation changes nothing.
 */
#include "ui/tasks/topup_order_task.hpp"

#include <expected>

#include "api_client/api_client.hpp"
#include "ui/tasks/detached_thread.hpp"
#include "ui/tasks/post_refresh.hpp"

namespace velkar::ui {
namespace {

void record_result(TopupState& state, std::uint64_t account_generation,
                   std::expected<TopupOrderResp, std::string> reply) {
  std::lock_guard lock(state.mutex);
  // An order made for the previous account must not be shown to the next one.
  if (state.account_generation != account_generation) return;
  // Lowered after the generation check: after an account change the flag may already stand for the
  // next account's order.
  state.busy = false;
  if (!reply) {
    state.error = std::move(reply.error());
    return;
  }
  state.order = std::move(*reply);
  state.notice = std::string(kOrderCreatedNotice);
}

}  // namespace

std::optional<std::uint64_t> begin_topup_order(TopupState& state, const BackendAccess& backend) {
  if (!backend.usable()) return std::nullopt;
  // The busy test, the claim and the generation are read and written under one lock, so two starts
  // cannot both get an order through.
  std::lock_guard lock(state.mutex);
  if (state.busy) return std::nullopt;
  state.busy = true;
  state.error.clear();
  state.notice.clear();
  return state.account_generation;
}

void topup_order_worker(TopupOrderRequest request, std::uint64_t account_generation,
                        std::shared_ptr<TopupState> state, SharedRefreshPoster poster, const TaskDeps& deps) {
  const ApiClient api(request.backend.base_url, request.backend.token, deps.transport);
  record_result(*state, account_generation, api.create_order(request.pack_id));
  post_refresh(poster);
}

bool start_topup_order_worker(TopupOrderRequest request, std::shared_ptr<TopupState> state,
                              SharedRefreshPoster poster, TaskDeps deps) {
  const auto generation = begin_topup_order(*state, request.backend);
  if (!generation) return false;
  if (spawn_detached([=] { topup_order_worker(request, *generation, state, poster, deps); })) return true;
  std::lock_guard lock(state->mutex);
  // The same rule as in record_result: busy is given back only while it still belongs to this
  // account.
  if (state->account_generation == *generation) state->busy = false;
  return false;
}

}  // namespace velkar::ui
