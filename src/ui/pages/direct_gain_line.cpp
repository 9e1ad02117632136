/*
 * Turns the relay's game pings and the direct route's into short verdicts and paints them on the
 * dashboard and the nodes page. The text functions decide whether there is anything to say and
 * return nothing when a figure is missing. The painters fetch the figures from the shared ping
 * record in the window state, and stop before drawing when no text comes back.
 */
#include "ui/pages/direct_gain_line.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "ui/palette.hpp"

namespace velkar::ui {
namespace {

// The sign picks the wording and the number is printed without it: 23 gives 2.3 ms lower, -5 gives
// 0.5 ms higher. Zero adds nothing, and the separator is part of the result so callers can append
// it directly.
std::string jitter_part(int tenths) {
  if (tenths > 0) return fmt::format(" • jitter ต่ำกว่า {:.1f} ms", tenths / 10.0);
  if (tenths < 0) return fmt::format(" • jitter สูงกว่า {:.1f} ms", -tenths / 10.0);
  return {};
}

constexpr float kBadgeLeft = 432;
constexpr float kBadgeTop = 382;
constexpr float kBadgeHeight = 18;
constexpr float kBadgePad = 6;
// The widest plate ends at 432 + 344 = 776, inside the chart box, whose right edge is 782.
constexpr float kBadgeMaxWidth = 344;

}  // namespace

std::optional<GainLine> direct_gain_text(const GainResult& result) {
  if (!result) return std::nullopt;
  const int gain = result->ping_gain_ms();
  const std::string jitter = jitter_part(result->jitter_gain_tenths());
  if (gain > 0) return GainLine{fmt::format("เร็วกว่าต่อตรง {} ms{}", gain, jitter), true};
  if (gain < 0) return GainLine{fmt::format("ช้ากว่าต่อตรง {} ms — ลองเปลี่ยนโหนด{}", -gain, jitter), false};
  // A gain of exactly zero counts as not better, so it gets the amber colour and the advice to
  // change node.
  return GainLine{fmt::format("ไม่เร็วกว่าต่อตรง — ลองเปลี่ยนโหนด{}", jitter), false};
}

std::optional<std::string> ranking_vs_direct_text(const NodeRank* best, const std::optional<GamePathFigures>& direct) {
  if (best == nullptr || !direct) return std::nullopt;
  const long estimate = std::lround(best->score);
  const long direct_ms = std::lround(direct->median_ms);
  // The rounded figures are compared, so the verdict matches the numbers printed: 41.6 against
  // 42.4 reads 42 and 42 and is said, while 41.4 against 41.6 reads 41 and 42 and is not.
  if (estimate < direct_ms) return std::nullopt;
  return fmt::format("โหนดที่ดีที่สุดคาดว่า ~{} ms ไม่เร็วกว่าต่อตรง {} ms (ปิงจากเกม)", estimate, direct_ms);
}

void paint_direct_gain_line(LogicalPainter& p, const WindowState& state, const PageView& view) {
  if (view.tunnel.state != ConnectionState::Connected) return;
  const auto line = direct_gain_text(state.shared.game_pings->compare());
  if (!line) return;
  // Over the chart's oldest samples, on a plate of the box's own colour, so the
  // line stays readable wherever the chart runs.
  const float text_width = p.canvas().text_width(FontId::Caps11, line->text) / p.s(1);
  // The canvas measures in device pixels, hence the division by p.s(1) above: panel expects
  // logical units and scales them itself.
  const float width = std::min(text_width + 2 * kBadgePad, kBadgeMaxWidth);
  const Argb edge = line->relay_better ? 0x6E22C55E : 0x8CF59E0B;
  p.panel(kBadgeLeft, kBadgeTop, width, kBadgeHeight, 6, 0xF00B0B10, Border{edge, 1});
  const auto left = static_cast<int>(kBadgeLeft + kBadgePad);
  p.text(FontId::Caps11, line->relay_better ? kGreen : kAmber,
         {left, static_cast<int>(kBadgeTop), static_cast<int>(kBadgeLeft + width), static_cast<int>(kBadgeTop + kBadgeHeight)},
         line->text);
}

void paint_ranking_vs_direct_line(LogicalPainter& p, const WindowState& state, const PageView& view) {
  const auto rows = shown_node_rows(view, state.selected_region);
  // The first shown row is taken as the best node, so this relies on the rows being in ranked
  // order. An empty list passes null, which yields no text.
  const auto text = ranking_vs_direct_text(rows.empty() ? nullptr : rows.front(), state.shared.game_pings->direct_figures());
  if (!text) return;
  p.text(FontId::Small12, kAmber, {234, 520, 796, 538}, *text, text_flags::kCenter);
}

}  // namespace velkar::ui
