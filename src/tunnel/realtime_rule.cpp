#include "tunnel/realtime_rule.hpp"

#include <utility>

namespace velkar {
namespace {

using std::chrono::nanoseconds;

constexpr double kBusyToEnter = 0.90;
constexpr double kBusyToLeave = 0.70;
constexpr int kQuietReadingsToLeave = 5;
constexpr nanoseconds kStaleReading = std::chrono::seconds(3);
constexpr nanoseconds kReadPeriod = std::chrono::seconds(1);
// The reading after the one at the start comes sooner: a game that already loads
// every core when the tunnel starts should not cost its first second of packets.
constexpr nanoseconds kFirstReadPeriod = std::chrono::milliseconds(250);

}  // namespace

bool RealtimeRule::observe(nanoseconds now, CpuTimes times) {
  const auto previous = std::exchange(last_, Reading{now, times});
  // Counters that went back (another system's, or a wrap) start over too.
  if (!previous || now - previous->at > kStaleReading || times.busy < previous->times.busy ||
      times.idle < previous->times.idle) {
    return realtime_;
  }
  const std::uint64_t busy = times.busy - previous->times.busy;
  const std::uint64_t total = busy + (times.idle - previous->times.idle);
  if (total == 0) return realtime_;
  const double share = static_cast<double>(busy) / static_cast<double>(total);
  if (!realtime_) {
    realtime_ = share >= kBusyToEnter;
    quiet_readings_ = 0;
  } else if (share <= kBusyToLeave) {
    if (++quiet_readings_ >= kQuietReadingsToLeave) realtime_ = false;
  } else {
    quiet_readings_ = 0;
  }
  return realtime_;
}

RealtimeGovernor::RealtimeGovernor(std::unique_ptr<SchedulingPort> port, nanoseconds now) : port_(std::move(port)) {
  if (port_) read(now, 0);
}

RealtimeGovernor::~RealtimeGovernor() {
  if (realtime_) port_->set_realtime(false);
}

void RealtimeGovernor::give_up() {
  if (realtime_) port_->set_realtime(false);
  realtime_ = false;
  port_.reset();
}

void RealtimeGovernor::tick(nanoseconds now, std::uint64_t bytes_moved) {
  if (!port_) return;
  if (last_read_ && now - *last_read_ < (reads_ == 1 ? kFirstReadPeriod : kReadPeriod)) return;
  if (last_read_ && bytes_moved == bytes_at_last_read_) return;
  read(now, bytes_moved);
}

void RealtimeGovernor::read(nanoseconds now, std::uint64_t bytes_moved) {
  ++reads_;
  last_read_ = now;
  bytes_at_last_read_ = bytes_moved;
  const auto times = port_->cpu_times();
  if (!times) return give_up();
  const bool wanted = rule_.observe(now, *times);
  if (wanted == realtime_) return;
  if (port_->set_realtime(wanted)) {
    realtime_ = wanted;
  } else {
    give_up();  // no right to it: the thread keeps its ordinary priority
  }
}

}  // namespace velkar
