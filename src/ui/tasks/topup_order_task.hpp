#pragma once
// Creating a PromptPay top-up order for the pack the user picked; the result
// lands in TopupState.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ui/refresh_poster.hpp"
#include "ui/shared_records.hpp"
#include "ui/tasks/backend_access.hpp"
#include "ui/tasks/task_deps.hpp"

namespace velkar::ui {

inline constexpr std::string_view kOrderCreatedNotice = "สร้างรหัส PromptPay QR สำเร็จ สแกนจ่ายได้ทันที";

struct TopupOrderRequest {
  BackendAccess backend;
  std::string pack_id;  // e.g. "starter_30h"
};

// The starter's own step, on the window thread. Refused (nullopt, nothing changed)
// while an order is busy or without usable backend access. Otherwise busy =
// true, error and notice cleared, and the account generation the result will
// belong to.
std::optional<std::uint64_t> begin_topup_order(TopupState& state, const BackendAccess& backend);

// On the calling thread: busy = false and either the new order with its notice
// or the error text (an earlier order stays), unless the account changed since
// `account_generation`. Posts a refresh either way.
void topup_order_worker(TopupOrderRequest request, std::uint64_t account_generation,
                        std::shared_ptr<TopupState> state, SharedRefreshPoster poster, const TaskDeps& deps);

// begin_topup_order, then topup_order_worker on a detached thread. False when
// refused or no thread could be started (busy is then cleared).
bool start_topup_order_worker(TopupOrderRequest request, std::shared_ptr<TopupState> state,
                              SharedRefreshPoster poster, TaskDeps deps = {});

}  // namespace velkar::ui
