/*
 * Ranks the nodes an account view already holds. The starter takes a stamp, a detached thread
 * probes a copy of the nodes, and the ranking is stored if the stamp still matches.
 */
#include "ui/tasks/node_refresh_task.hpp"

#include <vector>

#include "latency/ranking.hpp"
#include "ui/tasks/detached_thread.hpp"
#include "ui/tasks/post_refresh.hpp"
#include "ui/tasks/ranking_result.hpp"

namespace velkar::ui {
namespace {

std::vector<RelayNodeInfo> copy_nodes(const AccountView& view) {
  std::lock_guard lock(view.mutex);
  return view.nodes;
}

}  // namespace

AccountStamp begin_node_refresh(AccountView& view) { return begin_loading(view); }

void node_refresh_worker(std::string region, AccountStamp stamp, std::shared_ptr<AccountView> view,
                         SharedRefreshPoster poster, const TaskDeps& deps) {
  // Probing runs without the lock, on a copy.
  const auto nodes = copy_nodes(*view);
  publish_ranking(*view, stamp, rank_nodes(nodes, region, deps.pinger));
  post_refresh(poster);
}

bool start_node_refresh_worker(std::string region, std::shared_ptr<AccountView> view, SharedRefreshPoster poster,
                               TaskDeps deps) {
  // Taken before the thread exists, so a region or account change made while it starts already
  // counts as newer than this result.
  const AccountStamp stamp = begin_node_refresh(*view);
  if (spawn_detached([=] { node_refresh_worker(region, stamp, view, poster, deps); })) return true;
  // No worker will lower the loading flag now, so the starter takes it back.
  abandon_loading(*view, stamp);
  return false;
}

}  // namespace velkar::ui
