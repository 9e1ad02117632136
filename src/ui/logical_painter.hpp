#pragma once
// Painting in logical pixels: every position, size and stroke width goes through
// the DPI scale before it reaches the kit. Screens hold one for the whole paint.
#include <algorithm>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "ui/canvas.hpp"
#include "ui/kit.hpp"
#include "ui/scale.hpp"
#include "ui/text_fit.hpp"

namespace velkar::ui {

class LogicalPainter {
 public:
  // With a TextFit, single-line texts that do not fit their box are noted in it.
  LogicalPainter(Canvas& canvas, int dpi, float width, float height, TextFit* fit = nullptr)
      : c_(canvas), scale_(dpi), w_(width), h_(height), fit_(fit) {}

  float s(float v) const { return scale_.s(v); }
  // Device size of the whole client area.
  float width() const { return w_; }
  float height() const { return h_; }
  int dpi() const { return scale_.dpi(); }
  const Scale& scale() const { return scale_; }
  Canvas& canvas() { return c_; }

  void panel(float x, float y, float w, float h, float r, std::optional<Argb> fill,
             std::optional<Border> border = std::nullopt) {
    if (border) border->width = s(border->width);
    fill_panel(c_, s(x), s(y), s(w), s(h), s(r), fill, border);
  }
  void gradient_panel(float x, float y, float w, float h, float r, Argb c1, Argb c2, GradientMode mode,
                      std::optional<Border> border = std::nullopt) {
    if (border) border->width = s(border->width);
    fill_gradient_panel(c_, s(x), s(y), s(w), s(h), s(r), c1, c2, mode, border);
  }
  void circle(float cx, float cy, float r, Argb color) { fill_circle(c_, s(cx), s(cy), s(r), color); }
  void gradient_circle(float cx, float cy, float r, Argb color) {
    fill_gradient_circle(c_, s(cx), s(cy), s(r), color);
  }
  void ring(float cx, float cy, float r, Argb color, float width) {
    stroke_circle(c_, s(cx), s(cy), s(r), color, s(width));
  }
  void line(float x1, float y1, float x2, float y2, Argb color, float width) {
    draw_line(c_, s(x1), s(y1), s(x2), s(y2), color, s(width));
  }
  void text(FontId font, ColorRef color, RectI logical, std::string_view utf8, unsigned flags = text_flags::kLeft);
  // A single-line text in a box that may hold two lines of its font (see
  // lines_in_box): when one line is too short, the text breaks into the second.
  void text_lines(FontId font, ColorRef color, RectI logical, std::string_view utf8,
                  unsigned flags = text_flags::kLeft);

 private:
  Canvas& c_;
  Scale scale_;
  float w_;
  float h_;
  TextFit* fit_;
};

}  // namespace velkar::ui
