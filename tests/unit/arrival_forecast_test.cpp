// The forecast of a steady game flow's next packet: offered only once a flow is
// steady, centred on the learned tick, as wide as the arrivals' spread, and
// once per arrival.
#include "tunnel/arrival_forecast.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace velkar {
namespace {

using namespace std::chrono_literals;
using std::chrono::microseconds;
using std::chrono::nanoseconds;

constexpr nanoseconds kTick = 16'667us;  // 60 a second
constexpr nanoseconds kOrigin = 1000s;

// Arrival k on a tick (60 a second unless given), moved by offsets[k % size].
std::vector<nanoseconds> ticks(int count, std::vector<microseconds> offsets = {0us}, nanoseconds tick = kTick) {
  std::vector<nanoseconds> at;
  for (int k = 0; k < count; ++k) at.push_back(kOrigin + k * tick + offsets[static_cast<std::size_t>(k) % offsets.size()]);
  return at;
}

std::optional<ArrivalWindow> after(const std::vector<nanoseconds>& arrivals) {
  ArrivalForecast forecast;
  for (const nanoseconds at : arrivals) forecast.arrived(at);
  return forecast.window();
}

TEST(ArrivalForecast, OffersAWindowOnlyForASteadyFlow) {
  struct Case {
    const char* name;
    std::vector<nanoseconds> arrivals;
    bool window;
  };
  std::vector<nanoseconds> with_burst = ticks(6);
  with_burst.insert(with_burst.begin() + 3, with_burst[2] + 300us);  // two packets in one tick
  std::vector<nanoseconds> lost = ticks(8);
  lost.erase(lost.begin() + 5);  // one tick without a packet
  std::vector<nanoseconds> went_back = ticks(6);
  went_back.push_back(kOrigin);
  std::vector<nanoseconds> paused = ticks(6);
  paused.push_back(paused.back() + 2s);
  const Case cases[] = {
      {"four steady gaps", ticks(5), true},
      {"three are not enough yet", ticks(4), false},
      {"a second packet within a tick is part of it", with_burst, true},
      {"a lost packet starts the learning over", lost, false},
      {"a pause starts the learning over", paused, false},
      {"ticks faster than a game's (500 a second)",
       {kOrigin, kOrigin + 2ms, kOrigin + 4ms, kOrigin + 6ms, kOrigin + 8ms, kOrigin + 10ms}, false},
      {"arrivals spread over more than a millisecond each way (30 a second)",
       ticks(40, {0us, 3000us, -3000us}, 33'333us), false},
      {"a clock that went back starts over", went_back, false},
  };
  for (const auto& c : cases) EXPECT_EQ(after(c.arrivals).has_value(), c.window) << c.name;
}

TEST(ArrivalForecast, CentresTheWindowOnTheTickAndSizesItByTheSpread) {
  // Exact ticks: the narrowest window around the next tick, opening a little
  // earlier for the lateness of a wake-up.
  const auto exact = after(ticks(10));
  ASSERT_TRUE(exact);
  const nanoseconds next = kOrigin + 10 * kTick;
  EXPECT_EQ(exact->open, next - 200us);
  EXPECT_EQ(exact->close, next + 100us);

  // Arrivals scattered around a steady tick: the forecast follows the tick, not
  // the last arrival, and the window widens but stays within its bound.
  const auto scattered = after(ticks(200, {0us, 150us, -150us, 80us, -80us}));
  ASSERT_TRUE(scattered);
  const nanoseconds tick_200 = kOrigin + 200 * kTick;
  EXPECT_LT(scattered->open, tick_200 - 200us);
  EXPECT_GT(scattered->close, tick_200 + 100us);
  EXPECT_LE(scattered->close - scattered->open, 600us);
  EXPECT_LT(scattered->open, tick_200);
  EXPECT_GT(scattered->close, tick_200);
}

TEST(ArrivalForecast, AWindowIsOfferedOncePerArrival) {
  ArrivalForecast forecast;
  for (const nanoseconds at : ticks(6)) forecast.arrived(at);
  ASSERT_TRUE(forecast.window());
  forecast.window_passed();
  EXPECT_FALSE(forecast.window()) << "a flow that stopped costs one window";
  forecast.arrived(kOrigin + 6 * kTick);
  EXPECT_TRUE(forecast.window());
}

}  // namespace
}  // namespace velkar
