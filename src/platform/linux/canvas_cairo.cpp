/*
 * Draws shapes and text through one cairo context opened on a borrowed image surface. A shape call
 * starts a new path, builds the outline, sets a source and then fills or strokes, so no path is
 * carried into the next call. Ellipses, arcs and rounded corners come from add_arc, and gradients
 * from linear_gradient. Text is laid out by layout_text with the window's fonts and put down by
 * show_text. Destroying the canvas ends the context and then flushes the surface.
 */
#include "platform/linux/canvas_cairo.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velkar::os {
namespace {

struct PatternDestroy {
  void operator()(cairo_pattern_t* pattern) const { cairo_pattern_destroy(pattern); }
};
using PatternPtr = std::unique_ptr<cairo_pattern_t, PatternDestroy>;

// One byte of the colour as cairo's 0 to 1: 0x80FF0000 with shift 24 gives 128 / 255, about 0.5,
// and with shift 16 gives 1.0.
double channel(ui::Argb color, int shift) { return ((color >> shift) & 0xFF) / 255.0; }

// Cairo takes the colour channels unmultiplied by alpha here, so they go in as they are.
void set_color(cairo_t* cr, ui::Argb color) {
  cairo_set_source_rgba(cr, channel(color, 16), channel(color, 8), channel(color, 0), channel(color, 24));
}

void add_stop(cairo_pattern_t* pattern, double offset, ui::Argb color) {
  cairo_pattern_add_color_stop_rgba(pattern, offset, channel(color, 16), channel(color, 8), channel(color, 0),
                                    channel(color, 24));
}

// Laid out on the unit square and stretched over the rectangle, so a diagonal
// gradient meets its middle colour at the other two corners whatever the shape.
PatternPtr linear_gradient(float x, float y, float w, float h, ui::Argb c1, ui::Argb c2, ui::GradientMode mode) {
  // The axis ends at (1, 0) for horizontal, (0, 1) for vertical and (1, 1) for any other mode. On
  // that last axis the corner (1, 0) projects to 0.5, the middle colour.
  const double end_x = mode == ui::GradientMode::Vertical ? 0 : 1;
  const double end_y = mode == ui::GradientMode::Horizontal ? 0 : 1;
  PatternPtr pattern(cairo_pattern_create_linear(0, 0, end_x, end_y));
  add_stop(pattern.get(), 0, c1);
  add_stop(pattern.get(), 1, c2);
  cairo_matrix_t unit_to_rect;
  cairo_matrix_init_translate(&unit_to_rect, x, y);
  // A side below 1 counts as 1, because a zero scale could not be inverted below.
  cairo_matrix_scale(&unit_to_rect, std::max(w, 1.0f), std::max(h, 1.0f));
  // Cairo's pattern matrix leads from drawing coordinates to the pattern's, hence the inverse.
  // With x = 10 and w = 200, a pixel at 110 lands on 0.5.
  cairo_matrix_invert(&unit_to_rect);
  cairo_pattern_set_matrix(pattern.get(), &unit_to_rect);
  // Beyond the rectangle the colours start over instead of holding the end colour: 1.25 along the
  // axis is drawn as 0.25.
  cairo_pattern_set_extend(pattern.get(), CAIRO_EXTEND_REPEAT);
  return pattern;
}

double radians(float degrees) { return degrees * std::numbers::pi / 180.0; }

// An arc of the ellipse in the box, degrees clockwise on screen from the positive
// x axis, joined to the path's current point by a line as a path arc is.
void add_arc(cairo_t* cr, float x, float y, float w, float h, float start, float sweep) {
  // Scaling by zero would put the context into an error state, and cairo would ignore all later
  // drawing on it.
  if (w <= 0 || h <= 0) return;
  // Points are transformed as they enter the path, so the ellipse stays after the restore. The
  // stroke then runs under the unscaled matrix, which keeps the pen equally thick all round.
  cairo_save(cr);
  cairo_translate(cr, x + w / 2.0, y + h / 2.0);
  cairo_scale(cr, w / 2.0, h / 2.0);
  // cairo_arc raises an end angle that lies below the start by full turns. A sweep of -90 from 90
  // would go from 90 to 360, three quarters round the wrong way, so negative sweeps need the other
  // call.
  if (sweep >= 0) {
    cairo_arc(cr, 0, 0, 1, radians(start), radians(start + sweep));
  } else {
    cairo_arc_negative(cr, 0, 0, 1, radians(start), radians(start + sweep));
  }
  cairo_restore(cr);
}

// The four corner arcs run clockwise from the top left, and the lines that join one arc to the
// next form the straight sides. Each arc's box is 2r wide: with w = 100 and r = 8 the right-hand
// boxes start at x + 84. The corners fit only while 2r is no more than w and h.
void round_rect_path(cairo_t* cr, float x, float y, float w, float h, float r) {
  const float d = 2 * r;
  cairo_new_path(cr);
  add_arc(cr, x, y, d, d, 180, 90);
  add_arc(cr, x + w - d, y, d, d, 270, 90);
  add_arc(cr, x + w - d, y + h - d, d, d, 0, 90);
  add_arc(cr, x, y + h - d, d, d, 90, 90);
  cairo_close_path(cr);
}

void ellipse_path(cairo_t* cr, float x, float y, float w, float h) {
  cairo_new_path(cr);
  add_arc(cr, x, y, w, h, 0, 360);
  // Closing turns the meeting point into a join, so a stroke has no caps there.
  cairo_close_path(cr);
}

// This replaces the context's source, so a fill with another colour or a gradient has to come
// first.
void set_pen(cairo_t* cr, ui::Argb color, float width, cairo_line_cap_t cap, cairo_line_join_t join) {
  set_color(cr, color);
  cairo_set_line_width(cr, width);
  cairo_set_line_cap(cr, cap);
  cairo_set_line_join(cr, join);
}

}  // namespace

CairoCanvas::CairoCanvas(cairo_surface_t* surface, const WindowFonts& fonts)
    : surface_(surface), cr_(cairo_create(surface)), fonts_(fonts) {
  cairo_set_antialias(cr_.get(), CAIRO_ANTIALIAS_DEFAULT);
  // Cairo's default is the winding rule. With even-odd, a region enclosed twice stays empty, such
  // as the middle of a five-pointed star drawn in one line.
  cairo_set_fill_rule(cr_.get(), CAIRO_FILL_RULE_EVEN_ODD);
}

CairoCanvas::~CairoCanvas() {
  // Members are destroyed only after this body, so the context is dropped by hand to have it gone
  // before the flush.
  cr_.reset();
  cairo_surface_flush(surface_);
}

// The source is set for the fill; the path is used up.
void CairoCanvas::fill_then_outline(bool fill, std::optional<ui::Border> border) {
  cairo_t* cr = cr_.get();
  // The preserving call keeps the path for the outline; a plain cairo_fill would clear it.
  if (fill) cairo_fill_preserve(cr);
  if (border) {
    // The outline is centred on the path and drawn over the fill: a width of 2 covers 1 unit
    // inside the edge and 1 outside.
    set_pen(cr, border->color, border->width, CAIRO_LINE_CAP_BUTT, CAIRO_LINE_JOIN_MITER);
    cairo_stroke_preserve(cr);
  }
  // Both preserving calls leave the path in place, and with neither fill nor border nothing has
  // consumed it.
  cairo_new_path(cr);
}

void CairoCanvas::fill_round_rect(float x, float y, float w, float h, float r, std::optional<ui::Argb> fill,
                                  std::optional<ui::Border> border) {
  cairo_t* cr = cr_.get();
  round_rect_path(cr, x, y, w, h, r);
  // Without a fill the old source stays, which does no harm because only set_pen's colour is then
  // used.
  if (fill) set_color(cr, *fill);
  fill_then_outline(fill.has_value(), border);
}

void CairoCanvas::fill_gradient_round_rect(float x, float y, float w, float h, float r, ui::Argb c1, ui::Argb c2,
                                           ui::GradientMode mode, std::optional<ui::Border> border) {
  cairo_t* cr = cr_.get();
  round_rect_path(cr, x, y, w, h, r);
  const PatternPtr gradient = linear_gradient(x, y, w, h, c1, c2, mode);
  // The context takes its own reference to the pattern, so the local pointer may release its one
  // on return.
  cairo_set_source(cr, gradient.get());
  fill_then_outline(true, border);
}

void CairoCanvas::fill_gradient_rect(float x, float y, float w, float h, ui::Argb c1, ui::Argb c2,
                                     ui::GradientMode mode) {
  cairo_t* cr = cr_.get();
  cairo_new_path(cr);
  cairo_rectangle(cr, x, y, w, h);
  const PatternPtr gradient = linear_gradient(x, y, w, h, c1, c2, mode);
  cairo_set_source(cr, gradient.get());
  cairo_fill(cr);
}

void CairoCanvas::fill_rect(float x, float y, float w, float h, ui::Argb color) {
  cairo_t* cr = cr_.get();
  cairo_new_path(cr);
  cairo_rectangle(cr, x, y, w, h);
  set_color(cr, color);
  cairo_fill(cr);
}

void CairoCanvas::fill_ellipse(float x, float y, float w, float h, ui::Argb color) {
  cairo_t* cr = cr_.get();
  ellipse_path(cr, x, y, w, h);
  set_color(cr, color);
  cairo_fill(cr);
}

void CairoCanvas::fill_gradient_ellipse(float x, float y, float w, float h, ui::Argb c1, ui::Argb c2,
                                        ui::GradientMode mode) {
  cairo_t* cr = cr_.get();
  ellipse_path(cr, x, y, w, h);
  const PatternPtr gradient = linear_gradient(x, y, w, h, c1, c2, mode);
  cairo_set_source(cr, gradient.get());
  cairo_fill(cr);
}

// The ellipse in the box is the middle of the line, so the ring reaches width / 2 beyond the box.
void CairoCanvas::stroke_ellipse(float x, float y, float w, float h, ui::Argb color, float width) {
  cairo_t* cr = cr_.get();
  ellipse_path(cr, x, y, w, h);
  set_pen(cr, color, width, CAIRO_LINE_CAP_BUTT, CAIRO_LINE_JOIN_MITER);
  cairo_stroke(cr);
}

void CairoCanvas::stroke_arc(float x, float y, float w, float h, float start, float sweep, ui::Argb color,
                             float width) {
  cairo_t* cr = cr_.get();
  cairo_new_path(cr);
  // The path is left open, and the round caps add width / 2 past each end.
  add_arc(cr, x, y, w, h, start, sweep);
  set_pen(cr, color, width, CAIRO_LINE_CAP_ROUND, CAIRO_LINE_JOIN_ROUND);
  cairo_stroke(cr);
}

void CairoCanvas::stroke_polyline(std::span<const ui::PointF> points, ui::Argb color, float width) {
  // One point makes no segment, and an empty span has no points[0] to start from.
  if (points.size() < 2) return;
  cairo_t* cr = cr_.get();
  cairo_new_path(cr);
  cairo_move_to(cr, points[0].x, points[0].y);
  for (const ui::PointF& p : points.subspan(1)) cairo_line_to(cr, p.x, p.y);
  set_pen(cr, color, width, CAIRO_LINE_CAP_ROUND, CAIRO_LINE_JOIN_ROUND);
  cairo_stroke(cr);
}

void CairoCanvas::fill_polygon(std::span<const ui::PointF> points, ui::Argb color) {
  // Fewer than three points enclose no area.
  if (points.size() < 3) return;
  cairo_t* cr = cr_.get();
  cairo_new_path(cr);
  cairo_move_to(cr, points[0].x, points[0].y);
  for (const ui::PointF& p : points.subspan(1)) cairo_line_to(cr, p.x, p.y);
  cairo_close_path(cr);
  set_color(cr, color);
  cairo_fill(cr);
}

float CairoCanvas::text_width(ui::FontId font, std::string_view utf8) { return text_advance(fonts_, font, utf8); }

void CairoCanvas::draw_text(ui::FontId font, ui::ColorRef color, ui::RectI rect, std::string_view utf8,
                            unsigned flags) {
  // An empty or inverted rectangle has no room for text, so the layout work is skipped.
  if (utf8.empty() || rect.right <= rect.left || rect.bottom <= rect.top) return;
  show_text(cr_.get(), layout_text(fonts_, font, rect, utf8, flags), rect, color);
}

void CairoCanvas::draw_text_line(ui::FontId font, ui::ColorRef color, ui::RectI clip, float x,
                                 std::string_view utf8) {
  if (utf8.empty() || clip.right <= clip.left || clip.bottom <= clip.top) return;
  // The start of the line is passed by address, so it needs a double that lives until layout_text
  // returns; draw_text passes no such position.
  const double at_x = x;
  show_text(cr_.get(), layout_text(fonts_, font, clip, utf8, ui::text_flags::kLeft, &at_x), clip, color);
}

}  // namespace velkar::os
