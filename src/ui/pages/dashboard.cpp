// Page 0: the game card, region and node choice, the connect button and the
// live quality panel.
#include "ui/pages/pages.hpp"

namespace velkar::ui {

PageRegions dashboard_regions() {
  using K = PageActionKind;
  return {
      {{568, 82, 676, 114}, {K::SelectRegionEu}}, {{682, 82, 782, 114}, {K::SelectRegionUs}},
      {{568, 122, 782, 149}, {K::ShowPage, 1}},   {{254, 194, 378, 318}, {K::ToggleConnection}},
      {{668, 282, 776, 310}, {K::ShowPage, 2}},
  };
}

void paint_dashboard_shapes(LogicalPainter&, const WindowState&, const PageView&) {}

void paint_dashboard_texts(LogicalPainter&, const WindowState&, const PageView&) {}

}  // namespace velkar::ui
