#pragma once
// The Canvas on cairo, for one paint into an image surface: the kit's geometry
// (arcs in the kit's order, round caps and joins where the kit asks for them,
// alternate fill, gradients over the given rectangle) and the window's text.
#include <cairo.h>

#include <memory>

#include "platform/linux/text_shaper_linux.hpp"
#include "ui/canvas.hpp"

namespace velkar::os {

class CairoCanvas final : public ui::Canvas {
 public:
  // Both must outlive the canvas.
  CairoCanvas(cairo_surface_t* surface, const WindowFonts& fonts);
  // Flushes the drawing into the surface's pixels.
  ~CairoCanvas() override;
  CairoCanvas(const CairoCanvas&) = delete;
  CairoCanvas& operator=(const CairoCanvas&) = delete;

  void fill_round_rect(float x, float y, float w, float h, float r, std::optional<ui::Argb> fill,
                       std::optional<ui::Border> border) override;
  void fill_gradient_round_rect(float x, float y, float w, float h, float r, ui::Argb c1, ui::Argb c2,
                                ui::GradientMode mode, std::optional<ui::Border> border) override;
  void fill_gradient_rect(float x, float y, float w, float h, ui::Argb c1, ui::Argb c2,
                          ui::GradientMode mode) override;
  void fill_rect(float x, float y, float w, float h, ui::Argb color) override;
  void fill_ellipse(float x, float y, float w, float h, ui::Argb color) override;
  void fill_gradient_ellipse(float x, float y, float w, float h, ui::Argb c1, ui::Argb c2,
                             ui::GradientMode mode) override;
  void stroke_ellipse(float x, float y, float w, float h, ui::Argb color, float width) override;
  void stroke_arc(float x, float y, float w, float h, float start, float sweep, ui::Argb color,
                  float width) override;
  void stroke_polyline(std::span<const ui::PointF> points, ui::Argb color, float width) override;
  void fill_polygon(std::span<const ui::PointF> points, ui::Argb color) override;
  float text_width(ui::FontId font, std::string_view utf8) override;
  void draw_text(ui::FontId font, ui::ColorRef color, ui::RectI rect, std::string_view utf8,
                 unsigned flags) override;
  void draw_text_line(ui::FontId font, ui::ColorRef color, ui::RectI clip, float x, std::string_view utf8) override;

 private:
  struct CairoDestroy {
    void operator()(cairo_t* cr) const { cairo_destroy(cr); }
  };

  void fill_then_outline(bool fill, std::optional<ui::Border> border);

  cairo_surface_t* surface_;
  std::unique_ptr<cairo_t, CairoDestroy> cr_;
  const WindowFonts& fonts_;
};

}  // namespace velkar::os
