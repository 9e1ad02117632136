/*
 * Draws the canvas primitives into a device context, shapes through the GDI+ function table and
 * text through GDI. The constructor makes one graphics object for the DC, which the shape methods
 * share; when that fails it stays null and they return at once. A shape method builds its brush or
 * pen with the helpers below, tests that it exists, draws with it and lets the wrapper delete it
 * on return. Rounded rectangles share one path routine that fills first and outlines second. Text
 * goes straight to the DC and needs no graphics object.
 */
#include "platform/windows/canvas_gdiplus.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace velkar::win {
namespace {

// A GDI+ object deleted through the table when it goes out of scope.
template <typename T>
class GpObject {
 public:
  using Delete = GpStatus(WINAPI*)(T*);
  // The delete function comes from the table at run time, so each wrapper carries it along. The
  // wrapper starts empty, and an empty one deletes nothing.
  explicit GpObject(Delete del) : delete_(del) {}
  ~GpObject() {
    if (object_) delete_(object_);
  }
  GpObject(const GpObject&) = delete;
  GpObject& operator=(const GpObject&) = delete;
  // The source is left null, so that exactly one wrapper deletes the object when a helper returns
  // it by value.
  GpObject(GpObject&& other) noexcept : delete_(other.delete_), object_(std::exchange(other.object_, nullptr)) {}

  // For a create call to store its result in. It does not delete an object already held, so it is
  // used only on a wrapper that is still empty.
  T** out() { return &object_; }
  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  Delete delete_;
  T* object_ = nullptr;
};

using Brush = GpObject<GpBrush>;
using Pen = GpObject<GpPen>;
using Path = GpObject<GpPath>;

constexpr GpStatus kOk = 0;

// The status is not tested here: callers test the wrapper, which stays null until the create call
// stores a brush.
Brush solid_brush(const GdiplusApi& api, ui::Argb color) {
  Brush brush(api.delete_brush);
  api.create_solid_fill(color, brush.out());
  return brush;
}

Brush gradient_brush(const GdiplusApi& api, float x, float y, float w, float h, ui::Argb c1, ui::Argb c2,
                     ui::GradientMode mode) {
  Brush brush(api.delete_brush);
  // GDI+ refuses a gradient rectangle without width or height, so each side is at least 1 here: 0
  // x 20 becomes 1 x 20. Only the brush is widened; the shape keeps its own size.
  const GpRectF over{x, y, std::max(w, 1.0f), std::max(h, 1.0f)};
  api.create_line_brush_from_rect(&over, c1, c2, static_cast<int>(mode), gdip::kWrapModeTile, brush.out());
  return brush;
}

Pen pixel_pen(const GdiplusApi& api, ui::Argb color, float width) {
  Pen pen(api.delete_pen);
  api.create_pen1(color, width, gdip::kUnitPixel, pen.out());
  return pen;
}

// The pen comes back complete or empty. When a cap or join is refused, the half-configured pen is
// deleted and an empty one returned, so the caller draws nothing rather than a line with the wrong
// ends.
Pen round_pen(const GdiplusApi& api, ui::Argb color, float width, bool round_join) {
  Pen pen = pixel_pen(api, color, width);
  if (!pen) return pen;
  if (api.set_pen_line_cap197819(pen.get(), gdip::kLineCapRound, gdip::kLineCapRound, gdip::kDashCapRound) != kOk ||
      (round_join && api.set_pen_line_join(pen.get(), gdip::kLineJoinRound) != kOk)) {
    return Pen(api.delete_pen);
  }
  return pen;
}

// Corners in the kit's order, starting at the top-left; r is already clamped.
Path round_rect_path(const GdiplusApi& api, float x, float y, float w, float h, float r) {
  Path path(api.delete_path);
  if (api.create_path(gdip::kFillModeAlternate, path.out()) != kOk) return path;
  const float d = 2 * r;
  // Each entry is the top-left of a corner's d x d box and the angle its quarter arc starts at, in
  // degrees clockwise from the x axis. With x 10, y 20, w 100, h 40 and r 8, d is 16 and the boxes
  // start at (10, 20), (94, 20), (94, 44) and (10, 44). GDI+ joins each arc to the one before with
  // a straight line, which gives the top, right and bottom edges.
  const struct {
    float x, y, start;
  } corners[] = {{x, y, 180}, {x + w - d, y, 270}, {x + w - d, y + h - d, 0}, {x, y + h - d, 90}};
  for (const auto& c : corners) {
    if (api.add_path_arc(path.get(), c.x, c.y, d, d, c.start, 90) != kOk) return Path(api.delete_path);
  }
  // Draws the left edge, from the end of the last arc up to the start of the first. Without it an
  // outline would stay open there.
  if (api.close_path_figure(path.get()) != kOk) return Path(api.delete_path);
  return path;
}

std::vector<GpPointF> gp_points(std::span<const ui::PointF> points) {
  std::vector<GpPointF> out;
  out.reserve(points.size());
  for (const ui::PointF& p : points) out.push_back({p.x, p.y});
  return out;
}

}  // namespace

GdiplusCanvas::GdiplusCanvas(const GdiplusApi& api, HDC dc, const GdiFonts& fonts)
    : api_(api), dc_(dc), fonts_(fonts) {
  // The table is tested first, so that no call goes through an unusable one. Null is the mark the
  // other methods and the destructor test.
  if (!api_.usable() || api_.create_from_hdc(dc_, &graphics_) != kOk) {
    graphics_ = nullptr;
    return;
  }
  api_.set_smoothing_mode(graphics_, gdip::kSmoothingAntiAlias);
  api_.set_pixel_offset_mode(graphics_, gdip::kPixelOffsetHalf);
}

GdiplusCanvas::~GdiplusCanvas() {
  if (graphics_) api_.delete_graphics(graphics_);
  // Also runs when there is no graphics object, since GDI text may still be waiting in the batch.
  GdiFlush();
}

// A null brush means outline only. The border is drawn after the fill and centred on the path, so
// a width of 2 reaches 1 pixel outside the rectangle and covers 1 pixel of the fill.
void GdiplusCanvas::fill_and_outline_path(float x, float y, float w, float h, float r, GpBrush* brush,
                                          std::optional<ui::Border> border) {
  const Path path = round_rect_path(api_, x, y, w, h, r);
  if (!path) return;
  if (brush && api_.fill_path(graphics_, brush, path.get()) != kOk) return;
  if (!border) return;
  const Pen pen = pixel_pen(api_, border->color, border->width);
  if (pen) api_.draw_path(graphics_, pen.get(), path.get());
}

void GdiplusCanvas::fill_round_rect(float x, float y, float w, float h, float r, std::optional<ui::Argb> fill,
                                    std::optional<ui::Border> border) {
  if (!graphics_) return;
  if (!fill) {
    fill_and_outline_path(x, y, w, h, r, nullptr, border);
    return;
  }
  const Brush brush = solid_brush(api_, *fill);
  if (brush) fill_and_outline_path(x, y, w, h, r, brush.get(), border);
}

void GdiplusCanvas::fill_gradient_round_rect(float x, float y, float w, float h, float r, ui::Argb c1, ui::Argb c2,
                                             ui::GradientMode mode, std::optional<ui::Border> border) {
  if (!graphics_) return;
  const Brush brush = gradient_brush(api_, x, y, w, h, c1, c2, mode);
  if (brush) fill_and_outline_path(x, y, w, h, r, brush.get(), border);
}

void GdiplusCanvas::fill_gradient_rect(float x, float y, float w, float h, ui::Argb c1, ui::Argb c2,
                                       ui::GradientMode mode) {
  if (!graphics_) return;
  const Brush brush = gradient_brush(api_, x, y, w, h, c1, c2, mode);
  if (brush) api_.fill_rectangle(graphics_, brush.get(), x, y, w, h);
}

void GdiplusCanvas::fill_rect(float x, float y, float w, float h, ui::Argb color) {
  if (!graphics_) return;
  const Brush brush = solid_brush(api_, color);
  if (brush) api_.fill_rectangle(graphics_, brush.get(), x, y, w, h);
}

void GdiplusCanvas::fill_ellipse(float x, float y, float w, float h, ui::Argb color) {
  if (!graphics_) return;
  const Brush brush = solid_brush(api_, color);
  if (brush) api_.fill_ellipse(graphics_, brush.get(), x, y, w, h);
}

void GdiplusCanvas::fill_gradient_ellipse(float x, float y, float w, float h, ui::Argb c1, ui::Argb c2,
                                          ui::GradientMode mode) {
  if (!graphics_) return;
  const Brush brush = gradient_brush(api_, x, y, w, h, c1, c2, mode);
  if (brush) api_.fill_ellipse(graphics_, brush.get(), x, y, w, h);
}

void GdiplusCanvas::stroke_ellipse(float x, float y, float w, float h, ui::Argb color, float width) {
  if (!graphics_) return;
  const Pen pen = pixel_pen(api_, color, width);
  if (pen) api_.draw_ellipse(graphics_, pen.get(), x, y, w, h);
}

void GdiplusCanvas::stroke_arc(float x, float y, float w, float h, float start, float sweep, ui::Argb color,
                               float width) {
  if (!graphics_) return;
  // An arc has no corners, so only the caps are round; they reach half the width past each end.
  const Pen pen = round_pen(api_, color, width, false);
  if (pen) api_.draw_arc(graphics_, pen.get(), x, y, w, h, start, sweep);
}

void GdiplusCanvas::stroke_polyline(std::span<const ui::PointF> points, ui::Argb color, float width) {
  if (!graphics_ || points.size() < 2) return;
  // Only a line with an inner point has a join to round: two points have none, three have one.
  const bool joined = points.size() > 2;
  const Pen pen = round_pen(api_, color, width, joined);
  if (!pen) return;
  if (!joined) {
    api_.draw_line(graphics_, pen.get(), points[0].x, points[0].y, points[1].x, points[1].y);
    return;
  }
  const std::vector<GpPointF> gp = gp_points(points);
  api_.draw_lines(graphics_, pen.get(), gp.data(), static_cast<INT>(gp.size()));
}

void GdiplusCanvas::fill_polygon(std::span<const ui::PointF> points, ui::Argb color) {
  // Fewer than three points enclose no area. GDI+ closes the figure itself, so the first point
  // need not be repeated.
  if (!graphics_ || points.size() < 3) return;
  const Brush brush = solid_brush(api_, color);
  if (!brush) return;
  const std::vector<GpPointF> gp = gp_points(points);
  api_.fill_polygon(graphics_, brush.get(), gp.data(), static_cast<INT>(gp.size()), gdip::kFillModeAlternate);
}

// Measures with the same DC and font that draw_text uses, so the width matches what is drawn, even
// when shapes are unavailable.
float GdiplusCanvas::text_width(ui::FontId font, std::string_view utf8) {
  return gdi_text_width(dc_, fonts_.get(font), utf8);
}

void GdiplusCanvas::draw_text(ui::FontId font, ui::ColorRef color, ui::RectI rect, std::string_view utf8,
                              unsigned flags) {
  draw_gdi_text(dc_, fonts_.get(font), color, rect, utf8, flags);
}

}  // namespace velkar::win
