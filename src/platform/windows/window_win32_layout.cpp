#include "platform/windows/window_win32_layout.hpp"

#include <algorithm>

#include "ui/scale.hpp"

namespace velkar::win {
namespace {

// The frames of the sign-in screen's fields (left, top, width, height), logical.
struct FieldFrame {
  int left, top, width, height;
};

constexpr FieldFrame frame_of(ui::EditId id) {
  switch (id) {
    case ui::EditId::UserName:
      return {368, 184, 404, 40};
    case ui::EditId::Secret:
      return {368, 262, 404, 40};
    case ui::EditId::Invite:
      return {368, 340, 404, 40};
    case ui::EditId::BackendUrl:
      return {30, 444, 260, 34};
  }
  return {};
}

constexpr int kInsetX = 12;
constexpr int kInsetY = 10;
constexpr int kHeightCut = 20;
constexpr int kHeightGive = 2;
// Device pixels: the URL frame is too short for an inset field at 96 DPI.
constexpr int kMinWidth = 20;
constexpr int kMinHeight = 18;

int centred(int screen, int size, int margin) { return std::max((screen - size) / 2, margin); }

}  // namespace

WindowPlacement initial_placement(int screen_width, int screen_height, int logical_width, int logical_height) {
  constexpr int kMargin = 40;
  return {centred(screen_width, logical_width, kMargin), centred(screen_height, logical_height, kMargin), logical_width,
          logical_height};
}

WindowPlacement scaled_placement(int screen_width, int screen_height, int logical_width, int logical_height, int dpi) {
  constexpr int kMargin = 20;
  const ui::Scale scale(dpi);
  const int width = scale.px(logical_width);
  const int height = scale.px(logical_height);
  return {centred(screen_width, width, kMargin), centred(screen_height, height, kMargin), width, height};
}

// Each term is rounded on its own rather than the sum, so at DPIs that are not a
// multiple of 48 a field can differ by a pixel from scaling (W - 24) whole.
ui::RectI edit_control_rect(ui::EditId id, int dpi) {
  const ui::Scale s(dpi);
  const FieldFrame f = frame_of(id);
  const int left = s.px(f.left) + s.px(kInsetX);
  const int top = s.px(f.top) + s.px(kInsetY);
  const int width = std::max(s.px(f.width) - 2 * s.px(kInsetX), kMinWidth);
  const int height = std::max(s.px(f.height) - s.px(kHeightCut) + s.px(kHeightGive), kMinHeight);
  return {left, top, left + width, top + height};
}

}  // namespace velkar::win
