#pragma once
// Running a task on a thread nobody joins.
#include <functional>

namespace velkar::ui {

// Starts `task` on a new detached thread. False when the system gives no thread;
// the task has then not run and the caller undoes what it prepared for it.
// Whatever the task throws ends with the task: it never reaches std::terminate.
bool spawn_detached(std::function<void()> task);

}  // namespace velkar::ui
