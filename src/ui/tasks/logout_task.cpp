/*
 * Sends the sign-out request from a detached thread that holds its own copies of the access data,
 * so the caller does not wait for the network.
 */
#include "ui/tasks/logout_task.hpp"

#include "api_client/api_client.hpp"
#include "ui/tasks/detached_thread.hpp"

namespace velkar::ui {

void logout_worker(BackendAccess backend, const TaskDeps& deps) {
  if (backend.token.empty()) return;
  ApiClient(backend.base_url, backend.token, deps.transport).logout();
}

bool start_logout_worker(BackendAccess backend, TaskDeps deps) {
  if (!backend.usable()) return false;
  return spawn_detached([=] { logout_worker(backend, deps); });
}

}  // namespace velkar::ui
