#pragma once
// The nine fonts of the window: face, logical size in pixels and weight. Every
// platform creates them once per window at its DPI; the pixel height is the
// character (em) height. Header-only, for the same reason as ui/scale.hpp.
#include <array>
#include <cstddef>
#include <string_view>

#include "ui/canvas.hpp"
#include "ui/scale.hpp"

namespace velkar::ui {

struct WindowFont {
  std::string_view face;
  int logical_size = 0;
  int weight = 400;
};

inline constexpr int kWeightNormal = 400;
inline constexpr int kWeightSemibold = 600;
inline constexpr int kWeightBold = 700;

inline constexpr std::size_t kFontCount = 9;

// Indexed by FontId.
inline constexpr std::array<WindowFont, kFontCount> kFontTable = {{
    {"Segoe UI", 24, kWeightBold},      // Title24
    {"Segoe UI", 20, kWeightBold},      // Title20
    {"Segoe UI", 16, kWeightBold},      // Bold16
    {"Segoe UI", 14, kWeightSemibold},  // Semi14
    {"Segoe UI", 13, kWeightNormal},    // Body13, also the edit fields
    {"Segoe UI", 12, kWeightNormal},    // Small12
    {"Segoe UI", 11, kWeightSemibold},  // Caps11
    {"Consolas", 26, kWeightBold},      // Mono26
    {"Consolas", 13, kWeightBold},      // Mono13
}};

constexpr const WindowFont& window_font(FontId id) { return kFontTable[static_cast<std::size_t>(id)]; }

constexpr int font_pixel_height(FontId id, int dpi) { return Scale(dpi).px(window_font(id).logical_size); }

}  // namespace velkar::ui
