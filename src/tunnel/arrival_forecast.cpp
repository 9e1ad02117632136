#include "tunnel/arrival_forecast.hpp"

#include <algorithm>

namespace velkar {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr nanoseconds kSameTick = milliseconds(1);
// A game's tick: 128 a second at the fastest, 10 at the slowest.
constexpr nanoseconds kShortestPeriod = milliseconds(7);
constexpr nanoseconds kLongestPeriod = milliseconds(100);
constexpr int kSteadyForWindow = 4;
// How far one arrival moves the forecast: its time a quarter of the way, the
// period a thirty-second, the spread an eighth.
constexpr int kPhaseShare = 4;
constexpr int kPeriodShare = 32;
constexpr int kSpreadShare = 8;
// Half a window: three times the spread (which takes in nearly all arrivals of
// an even flow), never narrower than a wake-up's own lateness, never wider than
// what is worth a busy CPU each tick. Arrivals spread wider than a millisecond
// (a server's packets over a jittery path) would mostly miss any such window.
constexpr nanoseconds kNarrowestHalf = microseconds(100);
constexpr nanoseconds kWidestHalf = microseconds(250);
constexpr nanoseconds kWidestSpread = milliseconds(1);
// A packet that came while the thread slept is stamped when the thread woke, a
// wake-up after it came, so the forecast leans late by part of that: the window
// opens this much earlier.
constexpr nanoseconds kWakeLag = microseconds(100);

nanoseconds magnitude(nanoseconds d) { return d < nanoseconds::zero() ? -d : d; }

}  // namespace

void ArrivalForecast::start_over(nanoseconds at) {
  last_ = at;
  period_ = {};
  spread_ = {};
  steady_ = 0;
}

void ArrivalForecast::arrived(nanoseconds at) {
  window_used_ = false;
  if (!last_ || at < *last_) return start_over(at);
  const nanoseconds gap = at - *last_;
  if (gap < kSameTick) return;
  if (gap < kShortestPeriod || gap > kLongestPeriod) return start_over(at);
  if (period_ == nanoseconds::zero()) {
    last_ = at;
    period_ = gap;
    due_ = at + period_;
    steady_ = 1;
    return;
  }
  const nanoseconds off = at - due_;
  // A lost packet, a pause, another rhythm.
  if (magnitude(off) > period_ / 4) return start_over(at);
  last_ = at;
  period_ += off / kPeriodShare;
  due_ = at - off + off / kPhaseShare + period_;
  spread_ += (magnitude(off) - spread_) / kSpreadShare;
  ++steady_;
}

std::optional<ArrivalWindow> ArrivalForecast::window() const {
  if (window_used_ || steady_ < kSteadyForWindow || spread_ > kWidestSpread) return std::nullopt;
  const nanoseconds half = std::clamp(3 * spread_, kNarrowestHalf, kWidestHalf);
  return ArrivalWindow{due_ - half - kWakeLag, due_ + half};
}

}  // namespace velkar
