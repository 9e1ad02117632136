#include "ui/kit.hpp"
#include "ui/pages/pages.hpp"

namespace velkar::ui {

PageRegions signed_in_regions(const WindowState& state, const PageView& view) {
  PageRegions regions = chrome_regions();
  PageRegions page;
  switch (state.page) {
    case Page::Dashboard:
      page = dashboard_regions();
      break;
    case Page::Nodes:
      page = nodes_page_regions(state, view);
      break;
    case Page::Topup:
      page = topup_page_regions(view);
      break;
    case Page::Settings:
      page = settings_page_regions(state);
      break;
  }
  regions.insert(regions.end(), page.begin(), page.end());
  return regions;
}

bool signed_in_drag_spot(LogicalPoint p) { return p.y < 49 || (p.x <= 212 && p.y <= 80); }

void paint_signed_in(Canvas& canvas, const WindowState& state, const PageView& view) {
  const Scale scale(state.dpi);
  LogicalPainter p(canvas, state.dpi, static_cast<float>(scale.px(kLogicalWidth)),
                   static_cast<float>(scale.px(kLogicalHeight)));
  paint_chrome_shapes(p, state, view);
  switch (state.page) {
    case Page::Dashboard:
      paint_dashboard_shapes(p, state, view);
      break;
    case Page::Nodes:
      paint_nodes_page_shapes(p, state, view);
      break;
    case Page::Topup:
      paint_topup_page_shapes(p, state, view);
      break;
    case Page::Settings:
      paint_settings_page_shapes(p, state, view);
      break;
  }
  draw_caption_buttons(canvas, state.dpi, state.mouse);
  paint_chrome_texts(p, state, view);
  switch (state.page) {
    case Page::Dashboard:
      paint_dashboard_texts(p, state, view);
      break;
    case Page::Nodes:
      paint_nodes_page_texts(p, state, view);
      break;
    case Page::Topup:
      paint_topup_page_texts(p, state, view);
      break;
    case Page::Settings:
      paint_settings_page_texts(p, state, view);
      break;
  }
}

}  // namespace velkar::ui
