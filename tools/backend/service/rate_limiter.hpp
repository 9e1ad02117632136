#pragma once
// Sliding-window limit of attempts per client address.
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>

namespace velkar::backend {

class RateLimiter {
 public:
  RateLimiter(std::uint32_t max_attempts, std::int64_t window_ms) : max_(max_attempts), window_ms_(window_ms) {}
  // Counts an attempt and returns nothing, or refuses it (uncounted) with the
  // whole seconds until the oldest attempt leaves the window (at least 1).
  std::optional<std::int64_t> attempt(const std::string& address, std::int64_t now_ms);

 private:
  std::uint32_t max_;
  std::int64_t window_ms_;
  std::map<std::string, std::deque<std::int64_t>> attempts_;
};

}  // namespace velkar::backend
