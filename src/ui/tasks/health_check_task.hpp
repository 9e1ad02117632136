#pragma once
// Whether the backend answers, for the sign-in screen's server indicator.
#include <memory>
#include <string>

#include "ui/refresh_poster.hpp"
#include "ui/shared_records.hpp"
#include "ui/tasks/task_deps.hpp"

namespace velkar::ui {

// On the calling thread: server status = Online when the health request got
// status 200, else Unreachable; then posts a refresh. The answer is about the
// server, not an account, so it carries no generation.
void health_check_worker(std::string base_url, std::shared_ptr<AccountView> view, SharedRefreshPoster poster,
                         const TaskDeps& deps);

// health_check_worker on a detached thread; false when no thread could be started.
bool start_health_check_worker(std::string base_url, std::shared_ptr<AccountView> view, SharedRefreshPoster poster,
                               TaskDeps deps = {});

}  // namespace velkar::ui
