/*
 * Draws the four sidebar icons from a logical corner and a colour. The painter's own methods take
 * logical units, while the free draw functions work on the canvas in device pixels, which is why
 * the bolt and the bars pass through p.s first.
 */
#include "ui/pages/sidebar_icons.hpp"

#include <array>

namespace velkar::ui {
namespace {

constexpr float kStroke = 1.6f;

}  // namespace

void paint_bolt_icon(LogicalPainter& p, float x, float y, Argb color) {
  // The seventh point repeats the first to close the outline.
  constexpr std::array<PointF, 7> kOutline{{{9, 1}, {3, 9}, {8, 9}, {7, 15}, {13, 7}, {8, 7}, {9, 1}}};
  std::array<PointF, 7> points{};
  for (std::size_t i = 0; i < kOutline.size(); ++i) points[i] = {p.s(x + kOutline[i].x), p.s(y + kOutline[i].y)};
  draw_polyline(p.canvas(), points, color, p.s(kStroke));
}

void paint_server_icon(LogicalPainter& p, float x, float y, Argb color) {
  // The two boxes span 2 to 7 and 9 to 14 below y.
  for (const float top : {2.0f, 9.0f}) {
    p.panel(x + 1, y + top, 14, 5, 1.5f, std::nullopt, Border{color, 1.4f});
    p.circle(x + 4, y + top + 2.5f, 1, color);
  }
}

void paint_ring_icon(LogicalPainter& p, float x, float y, Argb color) {
  p.ring(x + 8, y + 8, 6.5f, color, kStroke);
  p.circle(x + 8, y + 8, 2, color);
}

void paint_signal_icon(LogicalPainter& p, float x, float y, Argb color) {
  draw_signal_bars(p.canvas(), p.s(x + 1), p.s(y + 2), p.s(14), p.s(12), 4, color, color);
}

}  // namespace velkar::ui
