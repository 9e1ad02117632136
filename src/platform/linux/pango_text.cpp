/*
 * Lays out and draws text with Pango and cairo. PangoFonts builds one font description per font id
 * at a given DPI; layout_text turns a text, a font and a rectangle into a layout with its
 * position, and show_text paints that. caret_positions makes a layout of its own to measure where
 * byte offsets fall. Pango measures in units of 1/PANGO_SCALE pixel, so pixel sizes are multiplied
 * on the way in and divided on the way out.
 */
#include "platform/linux/pango_text.hpp"

namespace velkar::os {
namespace {

// A generic fallback after each face, so a machine without a metric alias for
// the face still gets a proportional or a monospaced one.
const char* family_list(std::string_view face) {
  return face == "Consolas" ? "Consolas, monospace" : "Segoe UI, sans-serif";
}

PangoAlignment pango_alignment(unsigned flags) {
  switch (ui::text_flags::alignment(flags)) {
    case ui::text_flags::kCenter:
      return PANGO_ALIGN_CENTER;
    case ui::text_flags::kRight:
      return PANGO_ALIGN_RIGHT;
    default:
      return PANGO_ALIGN_LEFT;
  }
}

int rect_width(ui::RectI r) { return r.right - r.left; }
int rect_height(ui::RectI r) { return r.bottom - r.top; }

// The width must be set for the ellipsis to work, and single-paragraph mode keeps line breaks in
// the text from starting a second line.
void fit_single_line(PangoLayout* layout, ui::RectI rect) {
  pango_layout_set_single_paragraph_mode(layout, TRUE);
  pango_layout_set_width(layout, rect_width(rect) * PANGO_SCALE);
  pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
}

void fit_paragraph(PangoLayout* layout, ui::RectI rect, unsigned flags) {
  // Without word breaking the width stays unset: lines end only at the text's own breaks and may
  // run past the rectangle.
  if (!ui::text_flags::word_break(flags)) return;
  pango_layout_set_width(layout, rect_width(rect) * PANGO_SCALE);
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
}

}  // namespace

PangoFonts::PangoFonts(int dpi) {
  for (std::size_t i = 0; i < ui::kFontCount; ++i) {
    const auto id = static_cast<ui::FontId>(i);
    const ui::WindowFont& wanted = ui::window_font(id);
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, family_list(wanted.face));
    pango_font_description_set_weight(font, static_cast<PangoWeight>(wanted.weight));
    // The character (em) height in device pixels, as a GDI font of height -n has.
    pango_font_description_set_absolute_size(font, ui::font_pixel_height(id, dpi) * PANGO_SCALE);
    fonts_[i].reset(font);
  }
}

TextLayout layout_text(PangoContext* context, const PangoFontDescription* font, ui::RectI rect,
                       std::string_view utf8, unsigned flags) {
  TextLayout text{PangoLayoutPtr(pango_layout_new(context)), rect.left, rect.top};
  PangoLayout* layout = text.layout.get();
  pango_layout_set_font_description(layout, font);
  // The length is passed because a string_view need not end in a null byte.
  pango_layout_set_text(layout, utf8.data(), static_cast<int>(utf8.size()));
  pango_layout_set_alignment(layout, pango_alignment(flags));
  if (ui::text_flags::single_line(flags)) {
    fit_single_line(layout, rect);
    PangoRectangle logical{};
    pango_layout_get_pixel_extents(layout, nullptr, &logical);
    // A text 18 pixels high in a rectangle of 30 starts 6 below the top; one of 24 in a rectangle
    // of 20 starts 2 above it.
    text.y = rect.top + (rect_height(rect) - logical.height) / 2;
  } else {
    fit_paragraph(layout, rect, flags);
  }
  return text;
}

void show_text(cairo_t* cr, const TextLayout& text, ui::RectI clip, ui::ColorRef color) {
  cairo_save(cr);
  cairo_rectangle(cr, clip.left, clip.top, rect_width(clip), rect_height(clip));
  cairo_clip(cr);
  // Red is in the low byte: 0x204080 gives red 128, green 64 and blue 32, each divided by 255.
  cairo_set_source_rgb(cr, (color & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0, ((color >> 16) & 0xFF) / 255.0);
  cairo_move_to(cr, text.x, text.y);
  pango_cairo_show_layout(cr, text.layout.get());
  // Lifts the clip and colour again, so later drawing is unaffected.
  cairo_restore(cr);
}

std::vector<float> caret_positions(PangoContext* context, const PangoFontDescription* font, std::string_view utf8,
                                   std::span<const std::size_t> offsets) {
  PangoLayoutPtr layout(pango_layout_new(context));
  pango_layout_set_font_description(layout.get(), font);
  pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
  pango_layout_set_text(layout.get(), utf8.data(), static_cast<int>(utf8.size()));
  int width = 0;
  pango_layout_get_size(layout.get(), &width, nullptr);
  std::vector<float> xs;
  xs.reserve(offsets.size());
  for (std::size_t offset : offsets) {
    // An offset at the end has no character to ask about, so the caret stands at the full width of
    // the line.
    int x = width;
    if (offset < utf8.size()) {
      PangoRectangle at{};
      pango_layout_index_to_pos(layout.get(), static_cast<int>(offset), &at);
      x = at.x;
    }
    xs.push_back(static_cast<float>(x) / PANGO_SCALE);
  }
  return xs;
}

}  // namespace velkar::os
