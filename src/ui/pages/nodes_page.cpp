// Page 1: the region, the automatic choice and the ranked relay nodes.
#include "ui/pages/pages.hpp"

namespace velkar::ui {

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
    regions.push_back({{234, 186 + 66 * k, 796, 242 + 66 * k}, {K::SelectNodeRow, k}});
  }
  return regions;
}

void paint_nodes_page_shapes(LogicalPainter&, const WindowState&, const PageView&) {}

void paint_nodes_page_texts(LogicalPainter&, const WindowState&, const PageView&) {}

}  // namespace velkar::ui
