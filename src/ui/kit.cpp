/*
 * Turns the shapes and texts a page asks for into Canvas calls, settling sizes, radii and clip
 * boxes on the way. Rounded panels, plain or gradient, go through the same size check and radius
 * clamp, and circles and arcs become bounding boxes. The icons, the toggle and the caption buttons
 * are composed from those simpler functions, so a change to a panel or line rule reaches them too.
 * Nothing is kept between calls: whatever is painted later lies on top.
 */
#include "ui/kit.hpp"

#include <algorithm>
#include <array>

#include "ui/scale.hpp"
#include "util/display_text.hpp"

namespace velkar::ui {
namespace {

constexpr float kMinPanelSide = 0.5f;
constexpr float kMinRadius = 0.5f;

bool too_small(float w, float h) { return w <= kMinPanelSide || h <= kMinPanelSide; }

// The 0.5 floor is applied last, so it wins over the half-side limit and a radius of 0 still gives
// 0.5. With r 20 in a 132 by 26 panel the result is min(20, 66, 13) = 13, which makes the short
// ends half circles.
float clamp_radius(float r, float w, float h) { return std::max(std::min({r, w / 2, h / 2}), kMinRadius); }

constexpr Argb kCaptionGlyph = 0xFFA0A2B2;
constexpr Argb kCaptionGlyphHover = 0xFFF8F8FC;
constexpr Argb kMinimiseHoverFill = 0xFF22222E;
constexpr Argb kCloseHoverFill = 0xFFE50914;

// The size 34 by 30 is written out and matches both caption boxes (774 - 740 and 38 - 8), so a box
// that changes size needs the change here as well.
void caption_hover_fill(Canvas& canvas, const Scale& sc, HitRect box, Argb fill) {
  fill_panel(canvas, sc.s(static_cast<float>(box.left)), sc.s(static_cast<float>(box.top)), sc.s(34), sc.s(30), sc.s(7),
             fill);
}

}  // namespace

void fill_panel(Canvas& canvas, float x, float y, float w, float h, float r, std::optional<Argb> fill,
                std::optional<Border> border) {
  if (too_small(w, h)) return;
  canvas.fill_round_rect(x, y, w, h, clamp_radius(r, w, h), fill, border);
}

void fill_gradient_panel(Canvas& canvas, float x, float y, float w, float h, float r, Argb c1, Argb c2,
                         GradientMode mode, std::optional<Border> border) {
  if (too_small(w, h)) return;
  canvas.fill_gradient_round_rect(x, y, w, h, clamp_radius(r, w, h), c1, c2, mode, border);
}

void fill_gradient_rect(Canvas& canvas, float w, float h, Argb c1, Argb c2, GradientMode mode) {
  canvas.fill_gradient_rect(0, 0, w, h, c1, c2, mode);
}

void fill_rect(Canvas& canvas, float x, float y, float w, float h, Argb color) { canvas.fill_rect(x, y, w, h, color); }

// A centre and radius become the bounding box an ellipse takes: centre (42, 440) with radius 16
// gives (26, 424) and sides of 32. The panel size check does not apply to circles.
void fill_circle(Canvas& canvas, float cx, float cy, float r, Argb color) {
  canvas.fill_ellipse(cx - r, cy - r, 2 * r, 2 * r, color);
}

void stroke_circle(Canvas& canvas, float cx, float cy, float r, Argb color, float width) {
  canvas.stroke_ellipse(cx - r, cy - r, 2 * r, 2 * r, color, width);
}

void fill_gradient_circle(Canvas& canvas, float cx, float cy, float r, Argb color) {
  canvas.fill_gradient_ellipse(cx - r, cy - r, 2 * r, 2 * r, color, kGradientCircleEnd, GradientMode::ForwardDiagonal);
}

void stroke_arc(Canvas& canvas, float cx, float cy, float r, float start, float sweep, Argb color, float width) {
  canvas.stroke_arc(cx - r, cy - r, 2 * r, 2 * r, start, sweep, color, width);
}

void draw_line(Canvas& canvas, float x1, float y1, float x2, float y2, Argb color, float width) {
  const std::array<PointF, 2> points{{{x1, y1}, {x2, y2}}};
  canvas.stroke_polyline(points, color, width);
}

void draw_polyline(Canvas& canvas, std::span<const PointF> points, Argb color, float width) {
  if (points.size() < 2) return;
  canvas.stroke_polyline(points, color, width);
}

void fill_hexagon(Canvas& canvas, std::span<const PointF, 6> points, Argb color) {
  canvas.fill_polygon(points, color);
}

// Everything but the outline is a fraction of size, so the logo scales as a whole; the outline
// stays 1 device pixel wide. At x 18 and size 34 the bolt's first point lies at 18 + 0.56 * 34 =
// 37.04.
void draw_logo(Canvas& canvas, float x, float y, float size) {
  fill_gradient_panel(canvas, x, y, size, size, 0.26f * size, 0xFFFF2A36, 0xFFB20812, GradientMode::ForwardDiagonal,
                      Border{0x5AFFB4B4, 1.0f});
  constexpr std::array<PointF, 6> kBolt{{{0.56f, 0.16f}, {0.27f, 0.54f}, {0.49f, 0.54f},
                                         {0.42f, 0.84f}, {0.73f, 0.46f}, {0.51f, 0.46f}}};
  std::array<PointF, 6> bolt{};
  std::ranges::transform(kBolt, bolt.begin(), [&](PointF p) { return PointF{x + p.x * size, y + p.y * size}; });
  fill_hexagon(canvas, bolt, 0xFFFFFFFF);
}

void draw_check(Canvas& canvas, float x, float y, float size, Argb color, float width) {
  const std::array<PointF, 3> points{
      {{x + 0.18f * size, y + 0.52f * size}, {x + 0.42f * size, y + 0.76f * size}, {x + 0.84f * size, y + 0.26f * size}}};
  draw_polyline(canvas, points, color, width);
}

// The arc runs clockwise from -52 to 232 degrees, leaving a 76-degree gap centred on 270, which is
// straight up. The stem passes through that gap, from 1.18 r to 0.12 r above the centre.
void draw_power_icon(Canvas& canvas, float cx, float cy, float r, Argb color, float width) {
  stroke_arc(canvas, cx, cy, r, -52, 284, color, width);
  draw_line(canvas, cx, cy - 1.18f * r, cx, cy - 0.12f * r, color, width);
}

void draw_signal_bars(Canvas& canvas, float x, float y, float w, float h, int level, Argb on, Argb off) {
  // Three gaps of 2 device pixels take the 6 off the width: w 22 gives bars of 4 at offsets 0, 6,
  // 12 and 18, ending exactly at 22. Below w 14 the minimum of 2 applies and the bars run past w.
  const float bar = std::max((w - 6) / 4, 2.0f);
  const float step = bar + 2;
  for (int i = 0; i < 4; ++i) {
    // Heights are 0.32, 0.54, 0.76 and 0.98 of h, and the bars share the bottom edge y + h.
    const float height = (0.32f + 0.22f * static_cast<float>(i)) * h;
    const float left = x + step * static_cast<float>(i);
    fill_panel(canvas, left, y + h - height, bar, height, 1.5f, i < level ? on : off);
  }
}

void draw_toggle(Canvas& canvas, RectI logical, bool on, int dpi) {
  const Scale sc(dpi);
  const float left = sc.s(static_cast<float>(logical.left));
  const float top = sc.s(static_cast<float>(logical.top));
  const float width = sc.s(static_cast<float>(logical.right - logical.left));
  const float height = sc.s(static_cast<float>(logical.bottom - logical.top));
  const float radius = height / 2;
  fill_panel(canvas, left, top, width, height, radius, on ? 0xFFE50914 : 0xFF2C2C3A);
  // The knob's centre sits one radius in from the end, so it is concentric with the track's
  // rounded end. With a 44 by 24 track in device pixels, the centre is 32 from the left when on
  // and 12 when off.
  const float cx = on ? left + width - radius : left + radius;
  fill_circle(canvas, cx, top + radius, radius - sc.s(4), 0xFFF8F8FC);
}

void draw_caption_buttons(Canvas& canvas, int dpi, LogicalPoint mouse) {
  const Scale sc(dpi);
  // The mouse is compared in logical pixels, unscaled, because the boxes are logical too. The
  // hover fills come before the glyphs, which would otherwise be covered.
  const bool over_minimise = kMinimiseBox.contains(mouse);
  const bool over_close = kCloseBox.contains(mouse);
  if (over_minimise) caption_hover_fill(canvas, sc, kMinimiseBox, kMinimiseHoverFill);
  if (over_close) caption_hover_fill(canvas, sc, kCloseBox, kCloseHoverFill);

  const Argb minimise = over_minimise ? kCaptionGlyphHover : kCaptionGlyph;
  draw_line(canvas, sc.s(751), sc.s(24), sc.s(763), sc.s(24), minimise, std::max(sc.s(2), 1.5f));

  const Argb close = over_close ? kCaptionGlyphHover : kCaptionGlyph;
  const float close_width = std::max(sc.s(2), 1.6f);
  // The cross spans 790 to 800 and 18 to 28, so its middle (795, 23) is the middle of kCloseBox;
  // moving the box means moving these numbers.
  draw_line(canvas, sc.s(790), sc.s(18), sc.s(800), sc.s(28), close, close_width);
  draw_line(canvas, sc.s(800), sc.s(18), sc.s(790), sc.s(28), close, close_width);
}

// Names, messages and ids from the backend reach the pages as they came: a
// control code would draw as a box or break a line the layout counts as one.
void draw_text(Canvas& canvas, FontId font, ColorRef color, RectI rect, std::string_view utf8, unsigned flags) {
  // Only a single line gets the grown box, since its centre stays put. A paragraph starts at the
  // top of its rectangle, so growing it would shift the text up.
  canvas.draw_text(font, color, text_flags::single_line(flags) ? single_line_clip(rect) : rect, window_text(utf8),
                   flags);
}

// A box from 32 to 58 has room 13 and becomes 19 to 71, with the middle still at 45.
RectI single_line_clip(RectI box) {
  const int room = (box.bottom - box.top) / 2;
  return {box.left, box.top - room, box.right, box.bottom + room};
}

RectI single_line_box(RectI clip) {
  // The + 1 recovers odd heights lost to integer division in single_line_clip: a box of 25 grows
  // by 12 on each side to 49, and (49 + 1) / 2 is 25 again, while 52 still gives 26.
  const int height = (clip.bottom - clip.top + 1) / 2;
  const int room = height / 2;
  return {clip.left, clip.top + room, clip.right, clip.top + room + height};
}

}  // namespace velkar::ui
