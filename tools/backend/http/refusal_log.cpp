/*
 * Keeps two refusal counts under one mutex and turns them into a single line on request.
 */
#include "http/refusal_log.hpp"

namespace velkar::backend {

void RefusalLog::note(Limit limit) {
  std::lock_guard lock(mutex_);
  ++(limit == Limit::per_address ? per_address_ : total_);
}

std::string RefusalLog::take_line(Time now, bool final) {
  std::lock_guard lock(mutex_);
  // Refusals inside the interval stay counted for a later line; `final` skips the wait but still
  // writes nothing when both counts are zero.
  if (per_address_ + total_ == 0 || (!final && now - last_line_ < interval_)) return {};
  std::string line = "http: connection limit reached: " + std::to_string(per_address_ + total_) +
                     " connections refused (" + std::to_string(per_address_) + " over the per-address cap, " +
                     std::to_string(total_) + " over the total)";
  per_address_ = total_ = 0;
  last_line_ = now;
  return line;
}

}  // namespace velkar::backend
