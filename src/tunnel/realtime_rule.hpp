#pragma once
// When the tunnel thread runs real-time. A real-time thread runs ahead of every
// ordinary one, which is what keeps game packets on time while a game loads
// every core. On a machine with idle cores it costs time instead: the scheduler
// wakes a real-time thread on the core it last ran on (often idle, asleep and
// cold) where it places an ordinary one near the thread that woke it. So the
// thread runs at its raised ordinary priority and turns real-time only while the
// machine's CPUs are nearly all busy, judged from the machine's CPU times about
// once a second while packets flow (never while idle: no extra wake-up, nothing
// read).
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "tunnel/scheduling_port.hpp"

namespace velkar {

// The decision, with hysteresis: real-time as soon as one reading finds the CPUs
// at least 90 % busy, ordinary again after five readings in a row at most 70 %.
// A reading more than 3 s after the one before (the thread was idle in between)
// only starts a new interval.
class RealtimeRule {
 public:
  // A reading taken at `now`; whether the thread should run real-time from here.
  bool observe(std::chrono::nanoseconds now, CpuTimes times);
  bool realtime() const { return realtime_; }

 private:
  struct Reading {
    std::chrono::nanoseconds at;
    CpuTimes times;
  };
  std::optional<Reading> last_;
  bool realtime_ = false;
  int quiet_readings_ = 0;
};

// Applies the rule on the tunnel thread: it reads once when made, then, called
// on each timer tick with the bytes moved so far, only when packets moved since
// its last reading: the first time a tick (250 ms) after the start, so that a
// machine already busy is found at once, then at most once a second. A port that
// cannot read, or a thread that may not run real-time, ends its work for good.
// Switches the thread back when it goes.
class RealtimeGovernor {
 public:
  RealtimeGovernor(std::unique_ptr<SchedulingPort> port, std::chrono::nanoseconds now);
  ~RealtimeGovernor();
  RealtimeGovernor(const RealtimeGovernor&) = delete;
  RealtimeGovernor& operator=(const RealtimeGovernor&) = delete;

  void tick(std::chrono::nanoseconds now, std::uint64_t bytes_moved);
  bool realtime() const { return realtime_; }
  // Whether the last reading found the CPUs nearly all busy (the rule's own
  // verdict, kept when the thread may not switch).
  bool cpus_contended() const { return rule_.realtime(); }

 private:
  void read(std::chrono::nanoseconds now, std::uint64_t bytes_moved);
  void give_up();

  std::unique_ptr<SchedulingPort> port_;  // null once given up
  RealtimeRule rule_;
  std::optional<std::chrono::nanoseconds> last_read_;
  std::uint64_t bytes_at_last_read_ = 0;
  std::uint64_t reads_ = 0;
  bool realtime_ = false;
};

}  // namespace velkar
