/*
 * Draws the recent pings as a line over a faint grid, scaled to the samples at hand. The history
 * is first reduced to the answered samples to find the vertical range, then walked again in full
 * so that gaps keep their width in time. The resulting points are already in device pixels and go
 * straight to the canvas.
 */
#include "ui/pages/live_chart.hpp"

#include <algorithm>

namespace velkar::ui {
namespace {

// The chart box (426, 378, 356, 108) inset by 8.
constexpr float kLeft = 434;
constexpr float kTop = 386;
constexpr float kWidth = 340;
constexpr float kHeight = 92;
constexpr float kBottom = kTop + kHeight;

struct ValueRange {
  float lo = 0;
  float hi = 0;
};

// Some room below the lowest sample, and at least 24 ms of height, so a steady
// ping draws a calm line instead of magnified noise.
ValueRange value_range(const std::vector<std::uint32_t>& answered) {
  // minmax needs at least one element; chart_points returns early below two.
  const auto [low, high] = std::ranges::minmax(answered);
  // Samples from 50 to 55 give the range 42 to 66. The minimum span of 24 also keeps the later
  // division away from zero.
  const float lo = std::max(static_cast<float>(low) - 8, 0.0f);
  return {lo, std::max(static_cast<float>(high), lo + 24)};
}

std::vector<PointF> chart_points(LogicalPainter& p, const std::vector<std::optional<std::uint32_t>>& history) {
  std::vector<std::uint32_t> answered;
  for (const auto& sample : history) {
    if (sample) answered.push_back(*sample);
  }
  if (answered.size() < 2) return {};
  const ValueRange range = value_range(answered);
  const float last = static_cast<float>(std::max<std::size_t>(history.size() - 1, 1));
  std::vector<PointF> points;
  for (std::size_t i = 0; i < history.size(); ++i) {
    if (!history[i]) continue;
    // The index counts unanswered samples too: the third of five sits at 434 + 2 / 4 * 340 = 604.
    // With a range of 42 to 66, a ping of 54 has share 0.5 and lies at 478 - 46 = 432.
    const float x = kLeft + static_cast<float>(i) / last * kWidth;
    const float share = std::min(1.0f, (static_cast<float>(*history[i]) - range.lo) / (range.hi - range.lo));
    points.push_back({p.s(x), p.s(kBottom - share * kHeight)});
  }
  return points;
}

}  // namespace

void paint_live_chart(LogicalPainter& p, const std::vector<std::optional<std::uint32_t>>& history) {
  for (int k = 1; k <= 3; ++k) {
    const float y = kTop + kHeight * static_cast<float>(k) / 4;
    p.line(kLeft, y, kLeft + kWidth, y, 0x1CFFFFFF, 1);
  }
  const std::vector<PointF> points = chart_points(p, history);
  // Also guards back() below, which needs a point.
  if (points.empty()) return;
  draw_polyline(p.canvas(), points, 0xFFFF2A36, std::max(p.s(2), 2.0f));
  // The marker sits on the last answered sample, which stops short of the right edge when newer
  // ones went unanswered.
  const PointF end = points.back();
  fill_circle(p.canvas(), end.x, end.y, p.s(6), 0x46FF2A36);
  fill_circle(p.canvas(), end.x, end.y, std::max(p.s(3), 3.0f), 0xFFF8F8FC);
}

}  // namespace velkar::ui
