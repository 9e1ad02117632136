// The tunnel thread turns real-time only while the machine's CPUs are nearly all
// busy, with hysteresis; it reads the machine's times at most once a second and
// never while no packet moves, and it is ordinary again when it goes.
#include "tunnel/realtime_rule.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace velkar {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// One reading of the machine's times. The busy and idle figures are running totals, so the rule
// works on the difference from the reading before; realtime_after is the state wanted once this
// reading has been taken in.
struct Reading {
  nanoseconds at;
  std::uint64_t busy;
  std::uint64_t idle;
  bool realtime_after;
};

struct RuleCase {
  const char* name;
  std::vector<Reading> readings;
};

TEST(RealtimeRule, DecidesFromTheBusyShareBetweenReadings) {
  // 200 units a second: two CPUs at 100 per second each.
  const RuleCase cases[] = {
      {"a first reading is only a start, however busy",
       {{0s, 10'000, 0, false}, {1s, 10'200, 0, true}}},
      {"90 % busy turns real-time at once",
       {{0s, 0, 0, false}, {1s, 180, 20, true}}},
      {"89 % stays ordinary",
       {{0s, 0, 0, false}, {1s, 178, 22, false}, {2s, 356, 44, false}}},
      {"five quiet readings in a row end it, four do not",
       {{0s, 0, 0, false}, {1s, 200, 0, true}, {2s, 340, 60, true}, {3s, 480, 120, true},
        {4s, 620, 180, true}, {5s, 760, 240, true}, {6s, 900, 300, false}}},
      {"a reading between the thresholds starts the quiet count again",
       {{0s, 0, 0, false}, {1s, 200, 0, true}, {2s, 210, 190, true}, {3s, 220, 380, true},
        {4s, 380, 420, true}, {5s, 390, 610, true}, {6s, 400, 800, true}, {7s, 410, 990, true},
        {8s, 420, 1180, true}, {9s, 430, 1370, false}}},
      {"after more than 3 s without a reading, the next only starts again",
       {{0s, 0, 0, false}, {4s, 800, 0, false}, {5s, 1000, 0, true}}},
      {"counters that went back start again",
       {{0s, 1000, 1000, false}, {1s, 500, 500, false}, {2s, 700, 500, true}}},
      {"no time counted between two readings changes nothing",
       {{0s, 0, 0, false}, {1s, 200, 0, true}, {2s, 200, 0, true}}},
  };
  for (const auto& c : cases) {
    // A fresh rule for each case, fed in order, since each answer depends on the readings before
    // it.
    RealtimeRule rule;
    for (std::size_t i = 0; i < c.readings.size(); ++i) {
      const auto& r = c.readings[i];
      EXPECT_EQ(rule.observe(r.at, CpuTimes{r.busy, r.idle}), r.realtime_after) << c.name << ", reading " << i;
    }
  }
}

// The machine as the governor sees it: a busy share per reading, and the switch.
struct FakeMachine {
  double busy_share = 0.0;  // of the next second
  bool readable = true;
  bool realtime_allowed = true;
  int reads = 0;
  std::vector<bool> switches;  // each set_realtime that succeeded
  CpuTimes times;
};

class FakeScheduling final : public SchedulingPort {
 public:
  explicit FakeScheduling(FakeMachine& m) : m_(m) {}
  // Each successful read adds 200 units to the totals, whatever time has passed, split by the busy
  // share of that moment. A failed read is not counted in reads.
  std::optional<CpuTimes> cpu_times() override {
    if (!m_.readable) return std::nullopt;
    ++m_.reads;
    const auto busy = static_cast<std::uint64_t>(m_.busy_share * 200);
    m_.times.busy += busy;
    m_.times.idle += 200 - busy;
    return m_.times;
  }
  bool set_realtime(bool realtime) override {
    // Only turning real-time on can be refused. A refused request leaves no entry in switches.
    if (realtime && !m_.realtime_allowed) return false;
    m_.switches.push_back(realtime);
    return true;
  }

 private:
  FakeMachine& m_;
};

// Ticks every 250 ms from `from` for `seconds`; bytes move on each when `flowing`.
void run(RealtimeGovernor& g, nanoseconds& now, std::uint64_t& bytes, int seconds, bool flowing) {
  for (int i = 0; i < seconds * 4; ++i) {
    now += 250ms;
    if (flowing) bytes += 100;
    g.tick(now, bytes);
  }
}

TEST(RealtimeGovernor, ReadsOncePerSecondWhilePacketsMoveAndNeverWhileIdle) {
  FakeMachine m;
  nanoseconds now = 1000s;
  std::uint64_t bytes = 0;
  RealtimeGovernor g(std::make_unique<FakeScheduling>(m), now);
  EXPECT_EQ(m.reads, 1) << "the first, when made";
  run(g, now, bytes, 10, true);
  // The first tick reads although only 250 ms have passed since the start. Reads then fall at
  // 0.25, 1.25 and so on to 9.25 s, ten in all, on top of the one from the constructor.
  EXPECT_EQ(m.reads, 11) << "at 0.25 s, then each second";
  run(g, now, bytes, 60, false);
  // Bytes still moved between 9.25 and 10 s, so the tick at 10.25 s reads once more; after that
  // the byte count stands still.
  EXPECT_EQ(m.reads, 12) << "one for the packets since the last reading, then none while idle";
}

TEST(RealtimeGovernor, RealtimeWhileBusyOrdinaryAfterAndWhenItGoes) {
  FakeMachine m;
  nanoseconds now = 1000s;
  std::uint64_t bytes = 0;
  {
    RealtimeGovernor g(std::make_unique<FakeScheduling>(m), now);
    run(g, now, bytes, 3, true);
    EXPECT_FALSE(g.realtime());
    m.busy_share = 1.0;
    run(g, now, bytes, 2, true);
    EXPECT_TRUE(g.realtime());
    m.busy_share = 0.1;
    // Six seconds give six readings at 10 %, and the fifth of them already ends real-time.
    run(g, now, bytes, 6, true);
    EXPECT_FALSE(g.realtime());
    m.busy_share = 1.0;
    run(g, now, bytes, 2, true);
    EXPECT_TRUE(g.realtime());
  }
  // The last false comes from the destructor, as the governor was still real-time when its block
  // ended.
  EXPECT_EQ(m.switches, (std::vector<bool>{true, false, true, false}));
}

TEST(RealtimeGovernor, WithoutTheRightOrTheTimesItStopsLooking) {
  struct Case {
    const char* name;
    bool readable;
    bool realtime_allowed;
    int reads;
  } const cases[] = {
      {"no right to real-time", true, false, 2},
      {"no CPU times", false, true, 0},
  };
  for (const auto& c : cases) {
    FakeMachine m{.busy_share = 1.0, .readable = c.readable, .realtime_allowed = c.realtime_allowed};
    nanoseconds now = 1000s;
    std::uint64_t bytes = 0;
    {
      RealtimeGovernor g(std::make_unique<FakeScheduling>(m), now);
      run(g, now, bytes, 10, true);
      EXPECT_FALSE(g.realtime()) << c.name;
    }
    EXPECT_EQ(m.reads, c.reads) << c.name;
    // A governor that never became real-time has nothing to undo, so its destructor does not call
    // the switch with success either.
    EXPECT_TRUE(m.switches.empty()) << c.name;
  }
}

TEST(RealtimeGovernor, NoPortDoesNothing) {
  RealtimeGovernor g(nullptr, 0s);
  g.tick(1s, 100);
  g.tick(3s, 200);
  EXPECT_FALSE(g.realtime());
}

}  // namespace
}  // namespace velkar
