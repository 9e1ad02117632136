#pragma once
// Telling the backend the user signed out. The window has already reset itself
// and waits for nothing, so this task writes nothing and posts nothing.
#include "ui/tasks/backend_access.hpp"
#include "ui/tasks/task_deps.hpp"

namespace velkar::ui {

// On the calling thread: one logout request when the token is not empty; the
// reply and any failure are ignored.
void logout_worker(BackendAccess backend, const TaskDeps& deps);

// logout_worker on a detached thread. False when the backend access is not
// usable (nothing to sign out of) or no thread could be started.
bool start_logout_worker(BackendAccess backend, TaskDeps deps = {});

}  // namespace velkar::ui
