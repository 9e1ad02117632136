#pragma once
// What a click on a signed-in page asks for. The chrome and every page map their
// click regions to these; the controller carries them out.
#include <cstdint>

namespace velkar::ui {

enum class PageActionKind : std::uint8_t {
  ShowPage,          // index: the page
  SignOut,
  SelectRegionEu,
  SelectRegionUs,
  ToggleConnection,
  RefreshNodes,
  SelectAutoNode,
  SelectNodeRow,     // index: the row shown (0..4)
  RefreshAccount,
  OpenPortal,
  OrderPack,         // index: the pack card (0..2)
  CheckBalance,
  ChangePack,
  ToggleFilter,
  ToggleRememberMe,
  RelaunchElevated,
};

struct PageAction {
  PageActionKind kind;
  int index = 0;
  bool operator==(const PageAction&) const = default;
};

}  // namespace velkar::ui
