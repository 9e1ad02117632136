/*
 * Checks the ping window arithmetic, the monitor loop that fills the window through an injected
 * echo function, and the limit on how many samples the window holds.
 */
#include "latency/ping_monitor.hpp"

#include <gtest/gtest.h>

#include "net/ipv4.hpp"

namespace velkar {
namespace {

TEST(PingFigures, SummariseTheWindow) {
  using Samples = std::vector<std::optional<std::uint32_t>>;
  PingFigures f = ping_figures(Samples{20, std::nullopt, 30});
  // The lost echo is left out of the mean: (20 + 30) / 2. Jitter here is 5, the distance of both
  // answers from that mean, not the 10 between them.
  EXPECT_EQ(f.avg_ms, 25.0f);
  EXPECT_EQ(f.jitter_ms, 5.0f);
  EXPECT_FLOAT_EQ(f.loss_pct, 100.0f / 3.0f);
  EXPECT_EQ(f.last_rtt_ms, 30u);
  f = ping_figures(Samples{20, 30, std::nullopt});
  // The newest sample decides: a lost last echo gives no value, although 20 and 30 were answered
  // before it.
  EXPECT_FALSE(f.last_rtt_ms);
  f = ping_figures(Samples{std::nullopt, std::nullopt});
  EXPECT_EQ(f.avg_ms, 0.0f);
  EXPECT_EQ(f.jitter_ms, 0.0f);
  EXPECT_EQ(f.loss_pct, 100.0f);
}

TEST(RunPingMonitor, PublishesEachSampleAndStops) {
  PingMonitor monitor{std::make_shared<std::atomic<bool>>(false), std::make_shared<PingTarget>(), 0,
                      std::make_shared<PingStats>()};
  monitor.target->address = *parse_ipv4("127.0.0.9");
  std::vector<std::uint32_t> asked;
  // The echo asks the monitor to stop: it must publish this sample and end.
  run_ping_monitor(monitor, [&](std::uint32_t address, std::uint32_t timeout) -> std::optional<std::uint32_t> {
    asked.push_back(address);
    EXPECT_EQ(timeout, 900u);
    monitor.stop->store(true);
    return 42;
  });
  EXPECT_EQ(asked, std::vector<std::uint32_t>{*parse_ipv4("127.0.0.9")});
  EXPECT_EQ(monitor.stats->last_rtt_ms, 42u);
  EXPECT_EQ(monitor.stats->history.size(), 1u);
}

TEST(AddPingSample, KeepsTheLastTwentyEightSamples) {
  std::vector<std::optional<std::uint32_t>> window;
  for (std::uint32_t n = 1; n <= 30; ++n) add_ping_sample(window, n);
  ASSERT_EQ(window.size(), kPingHistory);
  // Thirty samples go in and 28 stay, so 1 and 2 are dropped from the front.
  EXPECT_EQ(window.front(), 3u);
  EXPECT_EQ(window.back(), 30u);
}

}  // namespace
}  // namespace velkar
