#pragma once
// Ranking again the relay nodes the AccountView already holds, for the selected
// region (after a region change, or from the nodes page's refresh button).
#include <memory>
#include <string>

#include "ui/refresh_poster.hpp"
#include "ui/shared_records.hpp"
#include "ui/tasks/account_stamp.hpp"
#include "ui/tasks/task_deps.hpp"

namespace velkar::ui {

// The starter's own step, on the window thread: loading = true, and the stamp.
AccountStamp begin_node_refresh(AccountView& view);

// On the calling thread: ranks a copy of the view's nodes for `region` and
// writes ranking, auto label, best node and loading = false, unless the account
// or the region changed since `stamp`. Posts a refresh either way.
void node_refresh_worker(std::string region, AccountStamp stamp, std::shared_ptr<AccountView> view,
                         SharedRefreshPoster poster, const TaskDeps& deps);

// begin_node_refresh, then node_refresh_worker on a detached thread. False when
// no thread could be started (loading is then cleared).
bool start_node_refresh_worker(std::string region, std::shared_ptr<AccountView> view, SharedRefreshPoster poster,
                               TaskDeps deps = {});

}  // namespace velkar::ui
