// Page 2: the balance, the three packs and the order's PromptPay QR.
#include "ui/pages/pages.hpp"

namespace velkar::ui {

PageRegions topup_page_regions(const PageView& view) {
  using K = PageActionKind;
  PageRegions regions = {
      {{552, 82, 660, 114}, {K::RefreshAccount}},
      {{668, 82, 782, 114}, {K::OpenPortal}},
  };
  if (!view.order) {
    regions.push_back({{234, 152, 412, 434}, {K::OrderPack, 0}});
    regions.push_back({{426, 152, 604, 434}, {K::OrderPack, 1}});
    regions.push_back({{618, 152, 796, 434}, {K::OrderPack, 2}});
  } else {
    regions.push_back({{484, 372, 646, 412}, {K::CheckBalance}});
    regions.push_back({{656, 372, 776, 412}, {K::ChangePack}});
    regions.push_back({{484, 424, 668, 452}, {K::OpenPortal}});
  }
  return regions;
}

void paint_topup_page_shapes(LogicalPainter&, const WindowState&, const PageView&) {}

void paint_topup_page_texts(LogicalPainter&, const WindowState&, const PageView&) {}

}  // namespace velkar::ui
