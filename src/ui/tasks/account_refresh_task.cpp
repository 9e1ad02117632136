#include "ui/tasks/account_refresh_task.hpp"

#include <string_view>

#include "api_client/api_client.hpp"
#include "latency/ranking.hpp"
#include "ui/tasks/detached_thread.hpp"
#include "ui/tasks/post_refresh.hpp"
#include "ui/tasks/ranking_result.hpp"

namespace velkar::ui {
namespace {

void record_failure(AccountView& view, AccountStamp stamp, std::string_view failure) {
  std::lock_guard lock(view.mutex);
  // A 401 for the previous account must not sign out whoever signed in since.
  if (!same_account(view, stamp)) return;
  if (failure == kUnauthorizedMarker) view.session_expired = true;
  // After a region change the node refresh it started owns the flag.
  if (same_account_and_region(view, stamp)) view.loading = false;
}

bool account_is_current(const AccountView& view, AccountStamp stamp) {
  std::lock_guard lock(view.mutex);
  return same_account(view, stamp);
}

// The balance and the account fields; false when the account changed meanwhile
// and nothing was written. TunnelStatus has no generation of its own and may not
// be locked inside AccountView, so it is guarded by a check just before it.
bool publish_account(TunnelStatus& status, AccountView& view, AccountStamp stamp, const BootstrapResponse& reply) {
  if (!account_is_current(view, stamp)) return false;
  {
    std::lock_guard lock(status.mutex);
    status.balance_secs = reply.user.balance_secs;
  }
  std::lock_guard lock(view.mutex);
  if (!same_account(view, stamp)) return false;
  view.server_status = ServerStatus::Online;
  view.signed_in = true;
  view.user_id = reply.user.id;
  view.user_name = reply.user.username;
  view.display_name = reply.user.display_name;
  view.nodes = reply.nodes;
  return true;
}

}  // namespace

std::optional<AccountStamp> begin_account_refresh(AccountView& view, const BackendAccess& backend) {
  if (!backend.usable()) return std::nullopt;
  return begin_loading(view);
}

void account_refresh_worker(AccountRefreshRequest request, AccountStamp stamp, std::shared_ptr<TunnelStatus> status,
                            std::shared_ptr<AccountView> view, SharedRefreshPoster poster, const TaskDeps& deps) {
  const ApiClient api(request.backend.base_url, request.backend.token, deps.transport);
  const auto reply = api.bootstrap();
  if (!reply) {
    record_failure(*view, stamp, reply.error());
  } else if (publish_account(*status, *view, stamp, *reply)) {
    if (request.on_success) request.on_success();
    // Probing takes seconds, so it is skipped for an account that is gone.
    publish_ranking(*view, stamp, rank_nodes(reply->nodes, request.region, deps.pinger));
  }
  post_refresh(poster);
}

bool start_account_refresh_worker(AccountRefreshRequest request, std::shared_ptr<TunnelStatus> status,
                                  std::shared_ptr<AccountView> view, SharedRefreshPoster poster, TaskDeps deps) {
  const auto stamp = begin_account_refresh(*view, request.backend);
  if (!stamp) return false;
  if (spawn_detached([=] { account_refresh_worker(request, *stamp, status, view, poster, deps); })) return true;
  abandon_loading(*view, *stamp);
  return false;
}

}  // namespace velkar::ui
