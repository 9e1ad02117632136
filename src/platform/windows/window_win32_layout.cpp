#include "platform/windows/window_win32_layout.hpp"

#include <algorithm>

#include "ui/field_frames.hpp"
#include "ui/scale.hpp"

namespace velkar::win {
namespace {

constexpr int kInsetX = 12;
constexpr int kInsetY = 10;
constexpr int kHeightCut = 20;
constexpr int kHeightGive = 2;
// Device pixels: the URL frame is too short for an inset field at 96 DPI.
constexpr int kMinWidth = 20;
constexpr int kMinHeight = 18;

}  // namespace

// Each term is rounded on its own rather than the sum, so at DPIs that are not a
// multiple of 48 a field can differ by a pixel from scaling (W - 24) whole.
ui::RectI edit_control_rect(ui::EditId id, int dpi) {
  const ui::Scale s(dpi);
  const ui::FieldFrame f = ui::field_frame(id);
  const int left = s.px(f.left) + s.px(kInsetX);
  const int top = s.px(f.top) + s.px(kInsetY);
  const int width = std::max(s.px(f.width) - 2 * s.px(kInsetX), kMinWidth);
  const int height = std::max(s.px(f.height) - s.px(kHeightCut) + s.px(kHeightGive), kMinHeight);
  return {left, top, left + width, top + height};
}

}  // namespace velkar::win
