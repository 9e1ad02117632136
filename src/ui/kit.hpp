#pragma once
// The drawing kit: every shape a page draws, written once over a Canvas. The kit
// applies the size and radius rules, so each Canvas draws exactly what it gets.
// Coordinates are device pixels unless a function says logical.
#include <span>
#include <string_view>

#include "ui/canvas.hpp"
#include "ui/hit_region.hpp"

namespace velkar::ui {

inline constexpr Argb kGradientCircleEnd = 0xFFA50A14;

// Nothing when w or h is 0.5 or less, border included; the radius is clamped to
// max(min(r, w/2, h/2), 0.5).
void fill_panel(Canvas& canvas, float x, float y, float w, float h, float r, std::optional<Argb> fill,
                std::optional<Border> border = std::nullopt);
void fill_gradient_panel(Canvas& canvas, float x, float y, float w, float h, float r, Argb c1, Argb c2,
                         GradientMode mode, std::optional<Border> border = std::nullopt);
// The rectangle (0, 0, w, h): a page background.
void fill_gradient_rect(Canvas& canvas, float w, float h, Argb c1, Argb c2, GradientMode mode);
void fill_rect(Canvas& canvas, float x, float y, float w, float h, Argb color);

void fill_circle(Canvas& canvas, float cx, float cy, float r, Argb color);
void stroke_circle(Canvas& canvas, float cx, float cy, float r, Argb color, float width);
// Forward-diagonal gradient from the colour to kGradientCircleEnd.
void fill_gradient_circle(Canvas& canvas, float cx, float cy, float r, Argb color);
// Degrees, clockwise from the positive x axis; round caps.
void stroke_arc(Canvas& canvas, float cx, float cy, float r, float start, float sweep, Argb color, float width);

void draw_line(Canvas& canvas, float x1, float y1, float x2, float y2, Argb color, float width);
// Nothing for fewer than two points.
void draw_polyline(Canvas& canvas, std::span<const PointF> points, Argb color, float width);
void fill_hexagon(Canvas& canvas, std::span<const PointF, 6> points, Argb color);

// The red rounded square with the white lightning bolt.
void draw_logo(Canvas& canvas, float x, float y, float size);
void draw_check(Canvas& canvas, float x, float y, float size, Argb color, float width);
void draw_power_icon(Canvas& canvas, float cx, float cy, float r, Argb color, float width);
// Four rising bars; the first `level` (0 to 4) are on.
void draw_signal_bars(Canvas& canvas, float x, float y, float w, float h, int level, Argb on, Argb off);
// `logical` is in logical pixels.
void draw_toggle(Canvas& canvas, RectI logical, bool on, int dpi);
// The caption boxes in logical pixels; the click table and the hover look use
// these same rectangles.
inline constexpr HitRect kMinimiseBox{740, 8, 774, 38};
inline constexpr HitRect kCloseBox{778, 8, 812, 38};

// Minimise and close at the top right of the borderless window, highlighted
// under the mouse.
void draw_caption_buttons(Canvas& canvas, int dpi, LogicalPoint mouse);

// Flags as text_flags: alignment, or kWordBreak for a wrapped paragraph. A
// single-line text reaches the canvas with its box grown by single_line_clip.
void draw_text(Canvas& canvas, FontId font, ColorRef color, RectI rect, std::string_view utf8, unsigned flags);

// A single-line text is centred in its box and clipped to it. Thai stacks a
// vowel and a tone mark above a tall consonant higher than the smaller boxes of
// the layout reach (title24 in 32 px lost two rows of marks), so the box grows
// by half its height above and below: the same middle, room for every mark.
RectI single_line_clip(RectI box);
// The box a single_line_clip came from.
RectI single_line_box(RectI clip);

}  // namespace velkar::ui
