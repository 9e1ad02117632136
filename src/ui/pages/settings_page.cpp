// Page 3: the two saved switches, administrator rights, the account and the
// diagnostics.
#include "ui/pages/pages.hpp"

namespace velkar::ui {

PageRegions settings_page_regions(const WindowState& state) {
  using K = PageActionKind;
  PageRegions regions = {
      {{728, 88, 778, 116}, {K::ToggleFilter}},
      {{728, 136, 778, 164}, {K::ToggleRememberMe}},
  };
  if (!state.elevated) regions.push_back({{646, 180, 778, 210}, {K::RelaunchElevated}});
  regions.push_back({{616, 314, 778, 344}, {K::OpenPortal}});
  return regions;
}

void paint_settings_page_shapes(LogicalPainter&, const WindowState&, const PageView&) {}

void paint_settings_page_texts(LogicalPainter&, const WindowState&, const PageView&) {}

}  // namespace velkar::ui
