#pragma once
// The credit balance as the sidebar and the dashboard show it: hours with one
// decimal, and whether a full hour is left.
#include <cstdint>
#include <string>

#include <fmt/format.h>

namespace velkar::ui {

inline constexpr std::int64_t kSecondsPerHour = 3600;

// 3599 s reads "1.0" all the same; the colour (full_hour_left) tells it apart.
inline std::string balance_hours(std::int64_t secs) {
  return fmt::format("{:.1f}", static_cast<double>(secs) / static_cast<double>(kSecondsPerHour));
}

inline bool full_hour_left(std::int64_t secs) { return secs >= kSecondsPerHour; }

}  // namespace velkar::ui
