/*
 * Paints text given in logical boxes and reports to the optional TextFit what did not fit. Both
 * methods try a cheap estimate before measuring; text_lines splits a long text over several lines
 * when the box has room and otherwise hands over to text.
 */
#include "ui/logical_painter.hpp"

#include <string>

#include "ui/fonts.hpp"
#include "util/display_text.hpp"

namespace velkar::ui {
namespace {

int device_width(RectI r) { return r.right - r.left; }

// No glyph of the window's faces is wider than this many ems, so a text with
// fewer code points than the box has room for at that width fits unmeasured.
constexpr float kWidestGlyphEms = 1.25f;

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx). Six letters at a 20-pixel
// height need at most 6 * 1.25 * 20 = 150, so a 216-pixel box needs no measuring. Combining marks
// count as full glyphs, which errs towards measuring.
bool surely_fits(std::string_view text, FontId font, int dpi, int width) {
  std::size_t code_points = 0;
  for (char byte : text) {
    if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80) ++code_points;
  }
  return static_cast<float>(code_points) * kWidestGlyphEms * static_cast<float>(font_pixel_height(font, dpi)) <=
         static_cast<float>(width);
}

}  // namespace

void LogicalPainter::text(FontId font, ColorRef color, RectI logical, std::string_view utf8, unsigned flags) {
  const RectI device = scale_.rect(logical);
  if (fit_ && text_flags::single_line(flags) && !surely_fits(utf8, font, dpi(), device_width(device)) &&
      fit_->width(c_, font, utf8) > static_cast<float>(device_width(device))) {
    fit_->note_cut(logical, utf8);
  }
  draw_text(c_, font, color, device, utf8, flags);
}

void LogicalPainter::text_lines(FontId font, ColorRef color, RectI logical, std::string_view utf8, unsigned flags) {
  const int lines_room = lines_in_box(font, logical.bottom - logical.top);
  const RectI device = scale_.rect(logical);
  if (lines_room < 2 || !text_flags::single_line(flags) || surely_fits(utf8, font, dpi(), device_width(device))) {
    return text(font, color, logical, utf8, flags);
  }
  const std::string shown = window_text(utf8);
  // Without a TextFit the canvas measures, so line breaking works the same when nobody collects
  // cuts.
  const auto measure = [&](std::string_view t) {
    return fit_ ? fit_->width(c_, font, t) : c_.text_width(font, t);
  };
  const FittedLines fitted = fit_lines(shown, lines_room, static_cast<float>(device_width(device)), measure);
  if (fitted.lines.size() < 2) return text(font, color, logical, utf8, flags);
  const int count = static_cast<int>(fitted.lines.size());
  const int pitch = (logical.bottom - logical.top) / count;
  for (int i = 0; i < count; ++i) {
    const int top = logical.top + pitch * i;
    // The last line takes what integer division leaves: a box 41 high with two lines has pitch 20,
    // and the second line gets 21.
    const int bottom = i + 1 == count ? logical.bottom : top + pitch;
    draw_text(c_, font, color, scale_.rect({logical.left, top, logical.right, bottom}),
              fitted.lines[static_cast<std::size_t>(i)], flags);
  }
  if (fitted.cut && fit_) fit_->note_cut(logical, utf8);
}

}  // namespace velkar::ui
