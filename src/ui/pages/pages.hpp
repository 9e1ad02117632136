#pragma once
// The signed-in window: the chrome around one of the pages of the page table.
// Each page has its click table, its shapes and its texts; the chrome's table
// is tested first and its shapes drawn first.
#include <vector>

#include "ui/canvas.hpp"
#include "ui/hit_region.hpp"
#include "ui/logical_painter.hpp"
#include "ui/pages/page_action.hpp"
#include "ui/pages/page_table.hpp"
#include "ui/pages/page_view.hpp"
#include "ui/window_state.hpp"

namespace velkar::ui {

// The sidebar: one item per page from the top, above the account card.
inline constexpr int kSidebarItemLeft = 14;
inline constexpr int kSidebarItemWidth = 184;
inline constexpr int kSidebarItemHeight = 40;
inline constexpr int kAccountCardTop = 412;
constexpr int sidebar_item_top(int k) { return 88 + 46 * k; }

PageRegions chrome_regions();
PageRegions dashboard_regions();
PageRegions nodes_page_regions(const WindowState& state, const PageView& view);
PageRegions topup_page_regions(const PageView& view);
PageRegions settings_page_regions(const WindowState& state);

// The chrome's regions, then the current page's, in the order they are tested.
PageRegions signed_in_regions(const WindowState& state, const PageView& view);

// Clicks that match nothing move the window from here (the header and the logo corner).
bool signed_in_drag_spot(LogicalPoint p);

void paint_chrome_shapes(LogicalPainter& p, const WindowState& state, const PageView& view);
void paint_chrome_texts(LogicalPainter& p, const WindowState& state, const PageView& view);
void paint_dashboard_shapes(LogicalPainter& p, const WindowState& state, const PageView& view);
void paint_dashboard_texts(LogicalPainter& p, const WindowState& state, const PageView& view);
void paint_nodes_page_shapes(LogicalPainter& p, const WindowState& state, const PageView& view);
void paint_nodes_page_texts(LogicalPainter& p, const WindowState& state, const PageView& view);
void paint_topup_page_shapes(LogicalPainter& p, const WindowState& state, const PageView& view);
void paint_topup_page_texts(LogicalPainter& p, const WindowState& state, const PageView& view);
void paint_settings_page_shapes(LogicalPainter& p, const WindowState& state, const PageView& view);
void paint_settings_page_texts(LogicalPainter& p, const WindowState& state, const PageView& view);

// Chrome shapes, the page's shapes, the caption buttons, chrome texts, page
// texts. With a TextFit, single-line texts that do not fit are noted in it.
void paint_signed_in(Canvas& canvas, const WindowState& state, const PageView& view, TextFit* fit = nullptr);

}  // namespace velkar::ui
