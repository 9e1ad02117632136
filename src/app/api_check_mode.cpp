#include "app/console.hpp"
#include "app/modes.hpp"

namespace velkar {

int run_api_check_mode(const LaunchContext&, const Words&) {
  return fail_with("--api-check is not available in this build yet");
}

}  // namespace velkar
