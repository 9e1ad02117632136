// Page 0: the game card, region and node choice, the connect button and the
// live quality panel.
#include <algorithm>
#include <cstdlib>

#include "ui/kit.hpp"
#include "ui/pages/direct_gain_line.hpp"
#include "ui/pages/live_chart.hpp"
#include "ui/pages/pages.hpp"

namespace velkar::ui {
namespace {

// Hit rectangles hold left, top, right and bottom, while the panels below take x, y, width and
// height. The EU panel at 568, 82 with size 108 by 32 therefore ends at 676, 114, and both forms
// must change together when a button moves.
constexpr HitRect kEuButton{568, 82, 676, 114};
constexpr HitRect kUsButton{682, 82, 782, 114};
// A square rather than a circle, so its corners count as the button too. It holds the largest idle
// halo, radius 58, which spans 258 to 374 across.
constexpr HitRect kConnectButton{254, 194, 378, 318};
constexpr HitRect kNodeRowHover{568, 122, 782, 148};
constexpr float kButtonX = 316;
constexpr float kButtonY = 252;

void paint_game_card(LogicalPainter& p) {
  p.gradient_panel(234, 66, 562, 96, 14, 0xFF1C1116, 0xFF14141D, GradientMode::Horizontal, Border{0xFF262634, 1});
  p.gradient_panel(250, 82, 64, 64, 12, 0xFFE50914, 0xFF5C0812, GradientMode::ForwardDiagonal, Border{0x78FF8C96, 1});
  p.panel(328, 114, 74, 20, 6, 0x2422C55E, Border{0x6E22C55E, 1});
  p.panel(408, 114, 94, 20, 6, 0x2AE50914, Border{0xBEE50914, 1});
}

void paint_region_button(LogicalPainter& p, float x, float w, bool selected) {
  if (selected) {
    p.panel(x, 82, w, 32, 8, 0x2AE50914, Border{0xFFE50914, 1.2f});
  } else {
    p.panel(x, 82, w, 32, 8, 0xFF1B1B26, Border{0xFF262634, 1.2f});
  }
}

void paint_choices(LogicalPainter& p, const WindowState& state) {
  const bool eu = state.selected_region == "eu";
  paint_region_button(p, 568, 108, eu);
  paint_region_button(p, 682, 100, !eu);
  p.panel(568, 122, 214, 26, 7, kNodeRowHover.contains(state.mouse) ? 0xFF242432 : 0xFF1B1B26,
          Border{0xFF262634, 1});
}

void paint_connected_button(LogicalPainter& p, const WindowState& state) {
  // A pulse of 1.5 device pixels per tick, out and back over two seconds.
  const int phase = std::abs(static_cast<int>(state.tick % 8) - 4);
  // Over eight ticks the phase runs 4, 3, 2, 1, 0, 1, 2, 3, so the halo swells at most 6 device
  // pixels beyond its 60 unit radius. The pulse is added after p.s, which keeps it out of the
  // scaling.
  fill_circle(p.canvas(), p.s(kButtonX), p.s(kButtonY), p.s(60) + static_cast<float>(phase) * 1.5f, 0x1EE50914);
  p.circle(kButtonX, kButtonY, 54, 0x30E50914);
  p.gradient_circle(kButtonX, kButtonY, 48, 0xFFFF2A36);
}

void paint_connecting_button(LogicalPainter& p, const WindowState& state) {
  p.circle(kButtonX, kButtonY, 54, 0x1EF59E0B);
  p.circle(kButtonX, kButtonY, 48, 0xFF1B1B26);
  // The remainder keeps the angle within one turn: tick 12 starts the arc at 336 degrees, tick 13
  // at 364 - 360 = 4.
  const auto start = static_cast<float>((state.tick * 28) % 360);
  stroke_arc(p.canvas(), p.s(kButtonX), p.s(kButtonY), p.s(52), start, 110, 0xFFFF2A36, std::max(p.s(3), 3.0f));
}

void paint_idle_button(LogicalPainter& p, const WindowState& state) {
  const bool hovered = kConnectButton.contains(state.mouse);
  if (hovered) {
    p.circle(kButtonX, kButtonY, 58, 0x26E50914);
  } else {
    p.circle(kButtonX, kButtonY, 55, 0x14E50914);
  }
  p.gradient_circle(kButtonX, kButtonY, 48, hovered ? 0xFFFF3A44 : 0xFFE50914);
  stroke_circle(p.canvas(), p.s(kButtonX), p.s(kButtonY), p.s(52), 0x78E50914, std::max(p.s(2), 1.5f));
}

void paint_connect_card(LogicalPainter& p, const WindowState& state, const PageView& view) {
  p.panel(234, 176, 562, 152, 14, 0xFF14141D);
  // Failback shares the idle button; what went wrong is told by the headline in the text pass.
  switch (view.tunnel.state) {
    case ConnectionState::Connected:
      paint_connected_button(p, state);
      break;
    case ConnectionState::Connecting:
      paint_connecting_button(p, state);
      break;
    case ConnectionState::Disconnected:
    case ConnectionState::Failback:
      paint_idle_button(p, state);
      break;
  }
  // Drawn after the switch so that the icon lies on top of whichever disc was painted.
  draw_power_icon(p.canvas(), p.s(kButtonX), p.s(kButtonY), p.s(18), 0xFFF8F8FC, std::max(p.s(3), 2.8f));
  p.panel(398, 282, 160, 28, 8, 0xFF1B1B26);
  p.panel(566, 282, 94, 28, 8, 0xFF1B1B26);
  p.panel(668, 282, 108, 28, 8, 0xFF1B1B26, Border{0xBEE50914, 1});
}

void paint_live_card(LogicalPainter& p, const PageView& view) {
  p.panel(234, 342, 562, 180, 14, 0xFF14141D);
  const Border edge{0xFF262634, 1};
  p.panel(248, 378, 166, 56, 10, 0xFF0B0B10, edge);
  p.panel(248, 440, 80, 46, 10, 0xFF0B0B10, edge);
  p.panel(334, 440, 80, 46, 10, 0xFF0B0B10, edge);
  p.panel(426, 378, 356, 108, 10, 0xFF0B0B10, edge);
  // The chart needs its box painted first, since it draws only grid, line and end marker and has
  // no background of its own.
  paint_live_chart(p, view.ping_history);
  p.circle(256, 503, 4, 0xFF22C55E);
}

}  // namespace

// The regions are the same in every tunnel state, so the round button asks for ToggleConnection
// whether it looks idle, connecting or connected. The ShowPage indexes are rows of the page table:
// 1 is the nodes page, 2 the top-up page.
PageRegions dashboard_regions() {
  using K = PageActionKind;
  return {
      {kEuButton, {K::SelectRegionEu}},       {kUsButton, {K::SelectRegionUs}},
      {{568, 122, 782, 149}, {K::ShowPage, 1}}, {kConnectButton, {K::ToggleConnection}},
      {{668, 282, 776, 310}, {K::ShowPage, 2}},
  };
}

void paint_dashboard_shapes(LogicalPainter& p, const WindowState& state, const PageView& view) {
  paint_game_card(p);
  paint_choices(p, state);
  paint_connect_card(p, state, view);
  paint_live_card(p, view);
  // Last, because its plate has to cover the chart drawn by the live card. It also writes its own
  // text here, as text and plate depend on one measured width.
  paint_direct_gain_line(p, state, view);
}

}  // namespace velkar::ui
