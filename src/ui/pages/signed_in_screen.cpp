/*
 * Joins the chrome with the current page, for clicks and for painting. Both look up state.page in
 * the page table, so the regions and the pixels come from the same row.
 */
#include "ui/kit.hpp"
#include "ui/pages/pages.hpp"

namespace velkar::ui {

PageRegions signed_in_regions(const WindowState& state, const PageView& view) {
  PageRegions regions = chrome_regions();
  const PageRegions page = page_entry(state.page).regions(state, view);
  regions.insert(regions.end(), page.begin(), page.end());
  return regions;
}

// The logo corner reaches lower than the header: (100, 60) drags the window, (300, 60) does not.
bool signed_in_drag_spot(LogicalPoint p) { return p.y < 49 || (p.x <= 212 && p.y <= 80); }

void paint_signed_in(Canvas& canvas, const WindowState& state, const PageView& view, TextFit* fit) {
  const Scale scale(state.dpi);
  LogicalPainter p(canvas, state.dpi, static_cast<float>(scale.px(kLogicalWidth)),
                   static_cast<float>(scale.px(kLogicalHeight)), fit);
  const PageEntry& page = page_entry(state.page);
  paint_chrome_shapes(p, state, view);
  page.paint_shapes(p, state, view);
  draw_caption_buttons(canvas, state.dpi, state.mouse);
  paint_chrome_texts(p, state, view);
  page.paint_texts(p, state, view);
}

}  // namespace velkar::ui
