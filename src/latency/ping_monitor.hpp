#pragma once
// The window's live ping monitor: a thread that echoes the game's server and
// keeps the last figures and a short history for the chart.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "latency/pinger.hpp"

namespace velkar {

inline constexpr std::size_t kPingHistory = 28;

struct PingStats {
  std::mutex mutex;
  std::optional<std::uint32_t> last_rtt_ms;
  float avg_ms = 0;
  float jitter_ms = 0;
  float loss_pct = 0;
  std::vector<std::optional<std::uint32_t>> history;  // oldest first
};

// The figures of PingStats for a window of samples (none = no reply).
struct PingFigures {
  std::optional<std::uint32_t> last_rtt_ms;
  float avg_ms = 0;
  float jitter_ms = 0;
  float loss_pct = 0;
};
PingFigures ping_figures(const std::vector<std::optional<std::uint32_t>>& samples);
// Appends a sample, dropping the oldest beyond kPingHistory.
void add_ping_sample(std::vector<std::optional<std::uint32_t>>& window, std::optional<std::uint32_t> sample);

struct PingTarget {
  std::mutex mutex;
  std::uint32_t address = 0;  // host byte order
};

struct PingMonitor {
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<PingTarget> target;  // the window may change it at any time
  std::uint32_t fallback = 0;          // used when there is no target
  std::shared_ptr<PingStats> stats;
};

// The monitor thread's body: one 900 ms echo about every two seconds until stop.
void run_ping_monitor(const PingMonitor& monitor, const Pinger& ping);
void run_ping_monitor(const PingMonitor& monitor);

}  // namespace velkar
