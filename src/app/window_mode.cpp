#include "app/console.hpp"
#include "app/modes.hpp"

namespace velkar {

int run_window_mode(const LaunchContext&) { return fail_with("GUI error: the window is not available in this build yet"); }

}  // namespace velkar
