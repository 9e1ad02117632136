#include "app/console.hpp"
#include "app/modes.hpp"

namespace velkar {

int run_connect_mode(const LaunchContext&, const Words&) {
  return fail_with("--connect is not available in this build yet");
}

}  // namespace velkar
