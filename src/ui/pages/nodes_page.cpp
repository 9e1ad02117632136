// Page 1: the region, the automatic choice and the ranked relay nodes.
#include <fmt/format.h>
#include <string>

#include "ui/kit.hpp"
#include "ui/pages/direct_gain_line.hpp"
#include "ui/pages/latency_bars.hpp"
#include "ui/pages/pages.hpp"
#include "ui/palette.hpp"

namespace velkar::ui {
namespace {

constexpr Argb kAccent = 0xFFE50914;
constexpr Argb kAccentTint = 0x2AE50914;
constexpr Argb kCardFill = 0xFF14141D;
constexpr Argb kHoverFill = 0xFF1B1B26;
constexpr Argb kEdge = 0xFF262634;
constexpr Argb kTick = 0xFFF8F8FC;
constexpr Argb kBarsOff = 0x46787C8C;

// Used for the hover colour only; the click region is listed separately in nodes_page_regions, so
// a moved button needs both changed, along with its panel and text.
constexpr HitRect kRefreshButton{676, 68, 796, 102};

// Rows are 56 high with a gap of 10, so row 2 covers 318 to 374. Shapes, texts and click regions
// all take their position from here, which keeps them aligned.
constexpr int row_top(int k) { return 186 + 66 * k; }

// There is no third case: any value other than "eu" is shown as the US region.
bool eu_selected(const WindowState& state) { return state.selected_region == "eu"; }
bool auto_selected(const WindowState& state) { return state.selected_node == "auto"; }

void paint_region_button(LogicalPainter& p, float x, bool selected) {
  p.panel(x, 68, 152, 34, 9, selected ? kAccentTint : kCardFill, Border{selected ? kAccent : kEdge, 1.2f});
}

// The check must follow the disc it lies on. The disc takes logical units, while draw_check works
// on the canvas directly and needs its values scaled first.
void paint_tick(LogicalPainter& p, float cx, float cy, float r, float check_x, float check_y, float size) {
  p.circle(cx, cy, r, kAccent);
  draw_check(p.canvas(), p.s(check_x), p.s(check_y), p.s(size), kTick, p.s(2));
}

void paint_row_shapes(LogicalPainter& p, const WindowState& state, const NodeRank& rank, int k) {
  const int y = row_top(k);
  const float top = static_cast<float>(y);
  // While the automatic choice is active the selected id is "auto", which marks the card above the
  // rows, and no row is lit unless a node carries that very id.
  const bool selected = rank.node.id == state.selected_node;
  if (selected) {
    p.panel(234, top, 562, 56, 11, 0xFF1E1015, Border{kAccent, 1.3f});
  } else {
    // Hover is tested only for rows that are not selected, so the chosen row keeps its look under
    // the mouse.
    const bool hovered = HitRect{234, y, 796, y + 56}.contains(state.mouse);
    p.panel(234, top, 562, 56, 11, hovered ? kHoverFill : kCardFill, Border{kEdge, 1});
  }
  p.panel(248, top + 14, 36, 28, 7, 0xFF0B0B10, Border{kEdge, 1});
  // The text pass calls latency_bars on the same rank, so the bars and the figure beside them
  // follow the same thresholds.
  const LatencyBars bars = latency_bars(rank);
  draw_signal_bars(p.canvas(), p.s(656), p.s(top + 20), p.s(20), p.s(16), bars.level, bars.bar, kBarsOff);
  if (selected) paint_tick(p, 770, top + 28, 10, 764, top + 22, 12);
}

void paint_row_texts(LogicalPainter& p, const NodeRank& rank, int k) {
  const int y = row_top(k);
  const RelayNodeInfo& node = rank.node;
  // A node without a country gets "SG" in its badge, so the small panel is not left empty.
  p.text(FontId::Semi14, kWhite, {248, y + 14, 284, y + 42}, node.country.empty() ? "SG" : node.country,
         text_flags::kCenter);
  p.text(FontId::Semi14, kWhite, {296, y + 8, 630, y + 30},
         node.recommended ? fmt::format("{}  ★ แนะนำ", node.name) : node.name);
  p.text(FontId::Small12, kDim, {296, y + 30, 630, y + 48},
         fmt::format("ผู้เล่นใช้งาน {}/{} คน • โซน {}", node.active_peers, node.max_peers, node.region));
  // The figure is the measured round trip when there is one, else the estimated game latency. Both
  // print in the same "~N ms" form.
  const LatencyBars bars = latency_bars(rank);
  p.text(FontId::Mono13, bars.text, {680, y + 14, 750, y + 42}, fmt::format("~{:.0f} ms", bars.ms),
         text_flags::kRight);
}

}  // namespace

// The four fixed regions are there even when no node is listed, so region, refresh and the
// automatic choice stay clickable.
PageRegions nodes_page_regions(const WindowState& state, const PageView& view) {
  using K = PageActionKind;
  PageRegions regions = {
      {{234, 68, 386, 103}, {K::SelectRegionEu}},
      {{394, 68, 546, 103}, {K::SelectRegionUs}},
      {{676, 68, 796, 103}, {K::RefreshNodes}},
      {{234, 116, 796, 173}, {K::SelectAutoNode}},
  };
  const auto rows = shown_node_rows(view, state.selected_region);
  for (int k = 0; k < static_cast<int>(rows.size()); ++k) {
    // The index is the position among the rows shown for this region, not in the full node list,
    // so whoever handles the click has to look it up in the same filtered rows.
    regions.push_back({{234, row_top(k), 796, row_top(k) + 56}, {K::SelectNodeRow, k}});
  }
  return regions;
}

void paint_nodes_page_shapes(LogicalPainter& p, const WindowState& state, const PageView& view) {
  paint_region_button(p, 234, eu_selected(state));
  paint_region_button(p, 394, !eu_selected(state));
  p.panel(676, 68, 120, 34, 9, kRefreshButton.contains(state.mouse) ? kHoverFill : kCardFill, Border{0xFF3A3A4E, 1});

  if (auto_selected(state)) {
    p.gradient_panel(234, 116, 562, 56, 12, 0xFF240F14, kCardFill, GradientMode::Horizontal, Border{kAccent, 1.3f});
  } else {
    // Equal colours at both ends make a flat fill, which lets both states share one call shape and
    // differ only in colours.
    p.gradient_panel(234, 116, 562, 56, 12, kCardFill, kCardFill, GradientMode::Horizontal, Border{kEdge, 1.3f});
  }
  p.circle(264, 144, 16, kAccentTint);
  if (auto_selected(state)) paint_tick(p, 770, 144, 11, 763, 137, 14);

  // The rows are fetched with the same view and region as in the text pass and the regions. A
  // different filter in one of them would put names, bars and clicks on different nodes.
  const auto rows = shown_node_rows(view, state.selected_region);
  for (int k = 0; k < static_cast<int>(rows.size()); ++k) paint_row_shapes(p, state, *rows[k], k);
}

void paint_nodes_page_texts(LogicalPainter& p, const WindowState& state, const PageView& view) {
  p.text(FontId::Semi14, eu_selected(state) ? kWhite : kGrey, {234, 68, 386, 102}, "EU Luxembourg",
         text_flags::kCenter);
  p.text(FontId::Semi14, eu_selected(state) ? kGrey : kWhite, {394, 68, 546, 102}, "US-East Virginia",
         text_flags::kCenter);
  // The label alone changes while the account loads; the button's click region stays in place.
  p.text(FontId::Small12, kWhite, {676, 68, 796, 102}, view.account_loading ? "กำลังวัดปิง..." : "วัดปิงใหม่",
         text_flags::kCenter);

  p.text(FontId::Semi14, kRed, {248, 128, 280, 160}, "⚡", text_flags::kCenter);
  p.text(FontId::Semi14, kWhite, {292, 124, 730, 146}, "อัตโนมัติ • แนะนำ (Auto-Best-Node)");
  // Without a best node there is no ranked label to quote, so a general explanation takes its
  // place.
  p.text(FontId::Small12, kGrey, {292, 146, 730, 166},
         view.best_node ? fmt::format("ระบบเลือกโหนดที่เร็วที่สุดให้ทันที • {}", view.auto_label)
                        : std::string("ระบบวัดค่าปิงจริงจากเน็ตของคุณแล้วเลือกโหนดที่เสถียรที่สุดให้อัตโนมัติ"));

  const auto rows = shown_node_rows(view, state.selected_region);
  // The hint fills the space of the rows, and the loop below then runs zero times.
  if (rows.empty()) {
    p.text(FontId::Body13, kDim, {234, 210, 796, 260},
           "ยังไม่มีรายชื่อโหนดในโซนนี้ (กรุณาเข้าสู่ระบบเพื่อซิงก์รายชื่อเซิร์ฟเวอร์)", text_flags::kCenter);
  }
  for (int k = 0; k < static_cast<int>(rows.size()); ++k) paint_row_texts(p, *rows[k], k);

  // This is a notice only. It does not remove the row regions, so a click during a connection is
  // still turned into an action.
  if (view.connection_exists) {
    p.text(FontId::Small12, kAmber, {234, 496, 796, 520},
           "กำลังเชื่อมต่ออยู่ — กรุณาตัดการเชื่อมต่อก่อนหากต้องการเปลี่ยนโหนด", text_flags::kCenter);
  }
  // Its line starts at 520, where the notice above ends, so both can be shown together.
  paint_ranking_vs_direct_line(p, state, view);
}

}  // namespace velkar::ui
