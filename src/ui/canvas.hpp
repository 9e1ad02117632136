#pragma once
// What a page draws with: the drawing kit's primitive shapes and text, in device
// pixels. Each platform paints through one implementation (GDI+ and GDI on
// Windows, cairo and HarfBuzz on Linux); tests record the calls. The size and radius
// rules of the kit are applied before a call reaches a Canvas (ui/kit.hpp), so an
// implementation draws exactly what it is given.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace velkar::ui {

using Argb = std::uint32_t;      // 0xAARRGGBB
using ColorRef = std::uint32_t;  // 0x00BBGGRR, for text

struct PointF {
  float x = 0;
  float y = 0;
  bool operator==(const PointF&) const = default;
};

// Integer rectangle (text and child controls); right and bottom exclusive.
struct RectI {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  bool operator==(const RectI&) const = default;
};

struct Border {
  Argb color = 0;
  float width = 1;
  bool operator==(const Border&) const = default;
};

enum class GradientMode : std::uint8_t { Horizontal = 0, Vertical = 1, ForwardDiagonal = 2 };

// The nine fonts of the window (face, size and weight in ui/fonts.hpp).
enum class FontId : std::uint8_t { Title24, Title20, Bold16, Semi14, Body13, Small12, Caps11, Mono26, Mono13 };

// Text layout flags: alignment 0 left, 1 centre, 2 right; below kWordBreak a text
// is one line, vertically centred, ending in an ellipsis when it does not fit.
namespace text_flags {
inline constexpr unsigned kLeft = 0;
inline constexpr unsigned kCenter = 1;
inline constexpr unsigned kRight = 2;
inline constexpr unsigned kWordBreak = 0x10;

constexpr unsigned alignment(unsigned flags) { return flags & 3u; }
// One line, vertically centred, end ellipsis; every other flag set is a paragraph
// from the top of its rectangle, wrapped at words when kWordBreak is set.
constexpr bool single_line(unsigned flags) { return flags < kWordBreak; }
constexpr bool word_break(unsigned flags) { return (flags & kWordBreak) != 0; }
}  // namespace text_flags

class Canvas {
 public:
  virtual ~Canvas() = default;

  // Rounded rectangle path: arcs (x, y) 180°+90°, (x+w-d, y) 270°, (x+w-d, y+h-d)
  // 0°, (x, y+h-d) 90°, d = 2r, r already clamped by the kit.
  virtual void fill_round_rect(float x, float y, float w, float h, float r, std::optional<Argb> fill,
                               std::optional<Border> border) = 0;
  // Every gradient runs over (x, y, max(w, 1), max(h, 1)) from c1 to c2, tiled
  // beyond it; a diagonal one has c1 at the top-left corner and c2 at the
  // bottom-right, halfway at the other two corners.
  virtual void fill_gradient_round_rect(float x, float y, float w, float h, float r, Argb c1, Argb c2,
                                        GradientMode mode, std::optional<Border> border) = 0;
  virtual void fill_gradient_rect(float x, float y, float w, float h, Argb c1, Argb c2, GradientMode mode) = 0;
  virtual void fill_rect(float x, float y, float w, float h, Argb color) = 0;
  virtual void fill_ellipse(float x, float y, float w, float h, Argb color) = 0;
  virtual void fill_gradient_ellipse(float x, float y, float w, float h, Argb c1, Argb c2, GradientMode mode) = 0;
  virtual void stroke_ellipse(float x, float y, float w, float h, Argb color, float width) = 0;
  // Angles in degrees, clockwise from the positive x axis (screen coordinates);
  // round caps.
  virtual void stroke_arc(float x, float y, float w, float h, float start, float sweep, Argb color,
                          float width) = 0;
  // Round caps and, for more than two points, round joins.
  virtual void stroke_polyline(std::span<const PointF> points, Argb color, float width) = 0;
  // Fill mode alternate.
  virtual void fill_polygon(std::span<const PointF> points, Argb color) = 0;
  // Clipped to the rectangle; the layout follows text_flags.
  virtual void draw_text(FontId font, ColorRef color, RectI rect, std::string_view utf8, unsigned flags) = 0;
  // The advance of the text on one line, in device pixels (where a caret after it goes).
  virtual float text_width(FontId font, std::string_view utf8) = 0;
  // One line of a field the window draws itself: starts at x (device pixels, left
  // of the rectangle when the field is scrolled), vertically centred, clipped to
  // the rectangle, never ellipsised. Canvases of windows whose fields the system
  // draws need not scroll: by default the text is laid out from the rectangle's left.
  virtual void draw_text_line(FontId font, ColorRef color, RectI clip, float x, std::string_view utf8) {
    (void)x;
    draw_text(font, color, clip, utf8, text_flags::kLeft);
  }
};

}  // namespace velkar::ui
