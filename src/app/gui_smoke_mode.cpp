#include "app/console.hpp"
#include "app/modes.hpp"

namespace velkar {

int run_gui_smoke_mode(const LaunchContext&, const Words&) {
  return fail_with("--gui-smoke is not available in this build yet");
}

}  // namespace velkar
