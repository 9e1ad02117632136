/*
 * Creates the window's fonts for one DPI and draws or measures UTF-8 text with them through GDI.
 * Text is widened first, since the W functions take UTF-16, and the font stays selected into the
 * DC only for the call.
 */
#include "platform/windows/gdi_text.hpp"

#include <string>

#include "platform/windows/wide_text.hpp"

namespace velkar::win {

HFONT create_ui_font(std::wstring_view face, int pixel_height, int weight) {
  // The copy supplies the terminating null that a string_view need not have.
  const std::wstring name(face);
  // A negative height means character height without internal leading: 16 is passed as -16 for a
  // 16-pixel em.
  return CreateFontW(-pixel_height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                     CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, FF_SWISS, name.c_str());
}

GdiFonts::GdiFonts(int dpi) {
  for (std::size_t i = 0; i < ui::kFontCount; ++i) {
    const auto id = static_cast<ui::FontId>(i);
    const ui::WindowFont& wanted = ui::window_font(id);
    fonts_[i] = create_ui_font(to_wide(wanted.face), ui::font_pixel_height(id, dpi), wanted.weight);
  }
}

GdiFonts::~GdiFonts() {
  for (HFONT font : fonts_) {
    if (font) DeleteObject(font);
  }
}

UINT draw_text_format(unsigned flags) {
  if (ui::text_flags::single_line(flags)) return flags | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS;
  return flags | DT_NOPREFIX;
}

void draw_gdi_text(HDC dc, HFONT font, ui::ColorRef color, ui::RectI rect, std::string_view utf8, unsigned flags) {
  const HGDIOBJ previous = SelectObject(dc, font);
  SetTextColor(dc, color);
  std::wstring text = to_wide(utf8);
  RECT area{rect.left, rect.top, rect.right, rect.bottom};
  DrawTextW(dc, text.data(), static_cast<int>(text.size()), &area, draw_text_format(flags));
  // GDI cannot properly delete a font that is still selected into a DC.
  SelectObject(dc, previous);
}

float gdi_text_width(HDC dc, HFONT font, std::string_view utf8) {
  const HGDIOBJ previous = SelectObject(dc, font);
  const std::wstring text = to_wide(utf8);
  SIZE size{};
  GetTextExtentPoint32W(dc, text.data(), static_cast<int>(text.size()), &size);
  SelectObject(dc, previous);
  return static_cast<float>(size.cx);
}

}  // namespace velkar::win
