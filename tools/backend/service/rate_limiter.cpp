#include "service/rate_limiter.hpp"

#include <algorithm>
#include <iterator>

namespace velkar::backend {

std::optional<std::int64_t> RateLimiter::attempt(const std::string& address, std::int64_t now_ms) {
  if (max_ == 0) return std::nullopt;  // limiting switched off
  // Forget addresses whose window has passed so the map cannot grow without bound.
  for (auto it = attempts_.begin(); it != attempts_.end();) {
    auto& q = it->second;
    while (!q.empty() && q.front() <= now_ms - window_ms_) q.pop_front();
    it = q.empty() ? attempts_.erase(it) : std::next(it);
  }
  auto& q = attempts_[address];
  if (q.size() >= max_) {
    std::int64_t wait_ms = q.front() + window_ms_ - now_ms;
    return std::max<std::int64_t>(1, (wait_ms + 999) / 1000);
  }
  q.push_back(now_ms);
  return std::nullopt;
}

}  // namespace velkar::backend
