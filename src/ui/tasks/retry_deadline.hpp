#pragma once
// When the sign-in form may submit again after the backend asked it to wait.
#include <chrono>
#include <cstdint>

namespace velkar::ui {

// The backend's wait is any 64-bit number; anything longer than this is clamped
// to it before it meets the clock, whose representation it would overflow.
inline constexpr std::chrono::seconds kLongestRetryWait = std::chrono::hours(24);

// now + max(retry_after_secs, 1) seconds, the wait clamped to kLongestRetryWait
// and the sum to the clock's last instant.
std::chrono::steady_clock::time_point retry_deadline(std::chrono::steady_clock::time_point now,
                                                     std::uint64_t retry_after_secs);

}  // namespace velkar::ui
