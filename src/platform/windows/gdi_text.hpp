#pragma once
// The GDI side of the drawing kit: the nine window fonts and text through
// DrawTextW, which works whether or not GDI+ is there.
#include <windows.h>

#include <array>
#include <string_view>

#include "ui/canvas.hpp"
#include "ui/fonts.hpp"

namespace velkar::win {

// CreateFontW with the character height -pixel_height, the weight, default
// character set, precision and clipping, ClearType quality and the Swiss family.
HFONT create_ui_font(std::wstring_view face, int pixel_height, int weight);

// The nine fonts at one DPI, deleted with the object.
class GdiFonts {
 public:
  explicit GdiFonts(int dpi);
  ~GdiFonts();
  GdiFonts(const GdiFonts&) = delete;
  GdiFonts& operator=(const GdiFonts&) = delete;

  HFONT get(ui::FontId id) const { return fonts_[static_cast<std::size_t>(id)]; }

 private:
  std::array<HFONT, ui::kFontCount> fonts_{};
};

// The DrawTextW format for the kit's flags: single-line texts get single line,
// vertical centring, no prefix and end ellipsis; other flag sets no prefix only.
UINT draw_text_format(unsigned flags);
// The advance of one line of text in the font.
float gdi_text_width(HDC dc, HFONT font, std::string_view utf8);

// Selects the font, sets the colour, draws and puts the previous font back; the
// DC's background mode is the caller's (transparent for a paint).
void draw_gdi_text(HDC dc, HFONT font, ui::ColorRef color, ui::RectI rect, std::string_view utf8, unsigned flags);

}  // namespace velkar::win
