#include "app/console.hpp"
#include "app/modes.hpp"
#include "app/window_test_options.hpp"

namespace velkar {

// The window takes these options once it exists; until then this run ends the way
// a window that cannot open does.
int run_gui_smoke_mode(const LaunchContext&, const Words& words) {
  [[maybe_unused]] WindowTestOptions options = gui_smoke_options(words);
  return fail_with("GUI error: the window is not available in this build yet");
}

}  // namespace velkar
