#pragma once
// Logical pixels (a 96-DPI window of 820 x 540) to device pixels. Shapes take the
// float rule; text rectangles, child controls and font heights take the integer
// rule, which rounds to nearest. Header-only: the platform canvases size their
// fonts with the same rule.
#include "ui/canvas.hpp"

namespace velkar::ui {

inline constexpr int kBaseDpi = 96;

class Scale {
 public:
  // A reported DPI below 96 counts as 96.
  constexpr explicit Scale(int dpi) : dpi_(dpi < kBaseDpi ? kBaseDpi : dpi) {}

  constexpr int dpi() const { return dpi_; }

  // The float rule, in 32-bit float arithmetic.
  constexpr float s(float v) const { return v * static_cast<float>(dpi_) / static_cast<float>(kBaseDpi); }

  // The integer rule: (v * dpi + 48) / 96, integer division.
  constexpr int px(int v) const { return (v * dpi_ + kBaseDpi / 2) / kBaseDpi; }

  constexpr RectI rect(RectI logical) const {
    return {px(logical.left), px(logical.top), px(logical.right), px(logical.bottom)};
  }

 private:
  int dpi_;
};

}  // namespace velkar::ui
