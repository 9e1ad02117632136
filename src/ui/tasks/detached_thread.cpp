#include "ui/tasks/detached_thread.hpp"

#include <system_error>
#include <thread>

namespace velkar::ui {

bool spawn_detached(std::function<void()> task) {
  try {
    std::thread([task = std::move(task)] {
      // An exception escaping the top of a thread ends the whole program, window,
      // tunnel and routes included; a task that throws has simply failed.
      try {
        task();
      } catch (...) {
      }
    }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace velkar::ui
