#pragma once
// Fetching the signed-in account and its relay nodes from the backend, then
// ranking the nodes of the selected region; results land in TunnelStatus (the
// balance) and AccountView.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tunnel/tunnel_status.hpp"
#include "ui/refresh_poster.hpp"
#include "ui/shared_records.hpp"
#include "ui/tasks/account_stamp.hpp"
#include "ui/tasks/backend_access.hpp"
#include "ui/tasks/task_deps.hpp"

namespace velkar::ui {

struct AccountRefreshRequest {
  BackendAccess backend;
  std::string region;  // the selected region code
  // Runs on the worker once the account is published (not after a failure,
  // nor for an account that is gone), before the nodes are probed.
  std::function<void()> on_success;
};

// The starter's own step, on the window thread: refused (nullopt, nothing changed)
// unless the backend access is usable; otherwise loading = true and the stamp.
std::optional<AccountStamp> begin_account_refresh(AccountView& view, const BackendAccess& backend);

// On the calling thread: bootstrap, then ranking. An expired sign-in raises
// session_expired; any other failure only clears loading. Nothing is written
// for an account other than the stamp's, and the ranking not for another
// region either. Posts a refresh at the end whatever happened.
void account_refresh_worker(AccountRefreshRequest request, AccountStamp stamp, std::shared_ptr<TunnelStatus> status,
                            std::shared_ptr<AccountView> view, SharedRefreshPoster poster, const TaskDeps& deps);

// begin_account_refresh, then account_refresh_worker on a detached thread.
// False when refused or no thread could be started (loading is then cleared).
bool start_account_refresh_worker(AccountRefreshRequest request, std::shared_ptr<TunnelStatus> status,
                                  std::shared_ptr<AccountView> view, SharedRefreshPoster poster, TaskDeps deps = {});

}  // namespace velkar::ui
