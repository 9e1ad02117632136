#include "ui/tasks/retry_deadline.hpp"

#include <algorithm>

namespace velkar::ui {

std::chrono::steady_clock::time_point retry_deadline(std::chrono::steady_clock::time_point now,
                                                     std::uint64_t retry_after_secs) {
  using std::chrono::steady_clock;
  const auto secs = std::clamp<std::uint64_t>(retry_after_secs, 1, kLongestRetryWait.count());
  const auto wait = std::chrono::duration_cast<steady_clock::duration>(std::chrono::seconds(secs));
  // Only an injected clock gets this close to the end, but the sum must not wrap.
  if (now > steady_clock::time_point::max() - wait) return steady_clock::time_point::max();
  return now + wait;
}

}  // namespace velkar::ui
