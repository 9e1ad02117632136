#pragma once
// Connections refused at a limit, counted and written as one log line per
// interval: a flood of refusals must not become a flood of log lines.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace velkar::backend {

class RefusalLog {
 public:
  using Time = std::chrono::steady_clock::time_point;
  enum class Limit { per_address, total };

  explicit RefusalLog(std::chrono::milliseconds interval) : interval_(interval) {}

  void note(Limit limit);
  // The line to write now, if any refusals wait and the interval since the
  // last line has passed (or `final`); the counts start again from zero.
  std::string take_line(Time now, bool final = false);

 private:
  std::chrono::milliseconds interval_;
  std::mutex mutex_;
  std::uint64_t per_address_ = 0;
  std::uint64_t total_ = 0;
  Time last_line_{};
};

}  // namespace velkar::backend
