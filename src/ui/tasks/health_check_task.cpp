/*
 * Asks the backend for its health and stores the answer in the shared view. The request finishes
 * before the mutex is taken, so a slow server does not block the view's readers.
 */
#include "ui/tasks/health_check_task.hpp"

#include "api_client/api_client.hpp"
#include "ui/tasks/detached_thread.hpp"
#include "ui/tasks/post_refresh.hpp"

namespace velkar::ui {

void health_check_worker(std::string base_url, std::shared_ptr<AccountView> view, SharedRefreshPoster poster,
                         const TaskDeps& deps) {
  const bool reachable = ApiClient(base_url, {}, deps.transport).health();
  {
    std::lock_guard lock(view->mutex);
    view->server_status = reachable ? ServerStatus::Online : ServerStatus::Unreachable;
  }
  post_refresh(poster);
}

bool start_health_check_worker(std::string base_url, std::shared_ptr<AccountView> view, SharedRefreshPoster poster,
                               TaskDeps deps) {
  // Copies the arguments, so the thread keeps the view alive.
  return spawn_detached([=] { health_check_worker(base_url, view, poster, deps); });
}

}  // namespace velkar::ui
