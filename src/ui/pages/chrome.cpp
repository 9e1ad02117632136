// The frame around every signed-in page: sidebar, header, account card.
#include "ui/pages/pages.hpp"

namespace velkar::ui {

PageRegions chrome_regions() {
  using K = PageActionKind;
  return {
      {{14, 88, 198, 128}, {K::ShowPage, 0}},  {{14, 134, 198, 174}, {K::ShowPage, 1}},
      {{14, 180, 198, 220}, {K::ShowPage, 2}}, {{14, 226, 198, 266}, {K::ShowPage, 3}},
      {{24, 486, 188, 514}, {K::SignOut}},
  };
}

void paint_chrome_shapes(LogicalPainter& p, const WindowState&, const PageView&) {
  fill_rect(p.canvas(), 0, 0, p.width(), p.height(), 0xFF0B0B10);
}

void paint_chrome_texts(LogicalPainter&, const WindowState&, const PageView&) {}

}  // namespace velkar::ui
