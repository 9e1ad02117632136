/*
 * Each round of the loop reads the current target, sends one echo, adds the result to a window of
 * samples and publishes the figures worked out from it. The window belongs to the loop alone;
 * readers get the copy placed in stats under its mutex.
 */
#include "latency/ping_monitor.hpp"

#include <chrono>
#include <cmath>
#include <thread>

namespace velkar {
namespace {

constexpr std::uint32_t kMonitorTimeoutMs = 900;
// Twenty steps of 100 ms make a two-second pause that still notices a stop within about one step.
constexpr int kPauseSteps = 20;
constexpr auto kPauseStep = std::chrono::milliseconds(100);

std::uint32_t current_target(const PingMonitor& monitor) {
  if (!monitor.target) return monitor.fallback;
  // The lock covers only the copy of the address, not the echo that follows.
  std::lock_guard lock(monitor.target->mutex);
  return monitor.target->address;
}

bool stop_seen(const PingMonitor& monitor) { return monitor.stop && monitor.stop->load(); }

}  // namespace

// For 20, no reply, 30 the result is last 30, average 25, jitter 5 (mean distance from the
// average) and loss 33.3 %.
PingFigures ping_figures(const std::vector<std::optional<std::uint32_t>>& samples) {
  PingFigures figures;
  if (samples.empty()) return figures;
  figures.last_rtt_ms = samples.back();
  float sum = 0;
  std::size_t answered = 0;
  for (const auto& s : samples) {
    if (s) {
      sum += static_cast<float>(*s);
      ++answered;
    }
  }
  // With no answers at all, average and jitter stay 0 and loss is 100 %.
  if (answered > 0) {
    figures.avg_ms = sum / static_cast<float>(answered);
    float deviation = 0;
    for (const auto& s : samples)
      if (s) deviation += std::fabs(static_cast<float>(*s) - figures.avg_ms);
    figures.jitter_ms = deviation / static_cast<float>(answered);
  }
  figures.loss_pct = static_cast<float>(samples.size() - answered) * 100.0f / static_cast<float>(samples.size());
  return figures;
}

void add_ping_sample(std::vector<std::optional<std::uint32_t>>& window, std::optional<std::uint32_t> sample) {
  window.push_back(sample);
  if (window.size() > kPingHistory) window.erase(window.begin());
}

void run_ping_monitor(const PingMonitor& monitor, const Pinger& ping) {
  std::vector<std::optional<std::uint32_t>> window;
  while (!stop_seen(monitor)) {
    add_ping_sample(window, ping(current_target(monitor), kMonitorTimeoutMs));
    if (monitor.stats) {
      PingFigures figures = ping_figures(window);
      // All fields change under one lock, so a reader holding it sees figures and history of the
      // same round.
      std::lock_guard lock(monitor.stats->mutex);
      monitor.stats->last_rtt_ms = figures.last_rtt_ms;
      monitor.stats->avg_ms = figures.avg_ms;
      monitor.stats->jitter_ms = figures.jitter_ms;
      monitor.stats->loss_pct = figures.loss_pct;
      monitor.stats->history = window;
    }
    for (int step = 0; step < kPauseSteps && !stop_seen(monitor); ++step) std::this_thread::sleep_for(kPauseStep);
  }
}

void run_ping_monitor(const PingMonitor& monitor) { run_ping_monitor(monitor, system_pinger()); }

}  // namespace velkar
