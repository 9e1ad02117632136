#include "app/console.hpp"
#include "app/modes.hpp"

namespace velkar {

int run_simulate_session_mode(const LaunchContext&, const Words&) {
  return fail_with("--simulate-session is not available in this build yet");
}

}  // namespace velkar
