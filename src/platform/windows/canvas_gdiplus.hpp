#pragma once
// The Canvas on Windows for one paint into a memory DC: shapes with GDI+ through
// the flat-API table (anti-aliased, half-pixel offset), text with GDI. When the
// table is unusable or GDI+ refuses the DC, shapes are skipped and text still
// draws. Every brush, pen and path lives only inside the primitive that made it;
// a failed GDI+ call skips the rest of that primitive.
#include <windows.h>

#include "platform/windows/gdi_text.hpp"
#include "platform/windows/gdiplus_api.hpp"
#include "ui/canvas.hpp"

namespace velkar::win {

class GdiplusCanvas final : public ui::Canvas {
 public:
  // All three must outlive the canvas.
  GdiplusCanvas(const GdiplusApi& api, HDC dc, const GdiFonts& fonts);
  // Deletes the graphics and flushes GDI, so the bitmap holds the paint.
  ~GdiplusCanvas() override;
  GdiplusCanvas(const GdiplusCanvas&) = delete;
  GdiplusCanvas& operator=(const GdiplusCanvas&) = delete;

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

 private:
  void fill_and_outline_path(float x, float y, float w, float h, float r, GpBrush* brush,
                             std::optional<ui::Border> border);

  const GdiplusApi& api_;
  HDC dc_;
  const GdiFonts& fonts_;
  GpGraphics* graphics_ = nullptr;
};

}  // namespace velkar::win
