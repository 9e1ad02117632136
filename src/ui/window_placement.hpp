#pragma once
// Where the window goes on the screen, in device pixels. It is placed twice: at
// its logical size before its DPI is known, then scaled once it is. Header-only:
// both platform shells place their windows with it.
#include <algorithm>

#include "ui/scale.hpp"

namespace velkar::ui {

struct WindowPlacement {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const WindowPlacement&) const = default;
};

inline constexpr int kInitialMargin = 40;
inline constexpr int kScaledMargin = 20;

constexpr int centred_offset(int screen, int size, int margin) { return std::max((screen - size) / 2, margin); }

// The logical size centred on the screen, at least 40 from its top-left corner.
constexpr WindowPlacement initial_placement(int screen_width, int screen_height, int logical_width,
                                            int logical_height) {
  return {centred_offset(screen_width, logical_width, kInitialMargin),
          centred_offset(screen_height, logical_height, kInitialMargin), logical_width, logical_height};
}

// The size scaled with the integer rule, centred, at least 20 from the top-left.
constexpr WindowPlacement scaled_placement(int screen_width, int screen_height, int logical_width, int logical_height,
                                           int dpi) {
  const Scale scale(dpi);
  const int width = scale.px(logical_width);
  const int height = scale.px(logical_height);
  return {centred_offset(screen_width, width, kScaledMargin), centred_offset(screen_height, height, kScaledMargin),
          width, height};
}

// The DPI to draw at so that the scaled window, with the 20-pixel margin on each
// side, fits on the screen: `dpi` when it fits, else the largest one that does,
// never below 96 (a screen too small even then gets the 96-DPI window).
constexpr int fitting_dpi(int screen_width, int screen_height, int logical_width, int logical_height, int dpi) {
  int fitting = std::max(dpi, kBaseDpi);
  for (; fitting > kBaseDpi; --fitting) {
    const Scale s(fitting);
    if (s.px(logical_width) + 2 * kScaledMargin <= screen_width &&
        s.px(logical_height) + 2 * kScaledMargin <= screen_height) {
      break;
    }
  }
  return fitting;
}

}  // namespace velkar::ui
