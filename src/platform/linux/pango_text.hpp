#pragma once
// Text the way the kit lays it out, with Pango: the nine fonts at the window's
// DPI, and one layout per text following ui::text_flags (the rules the Windows
// build gets from DrawTextW).
#include <pango/pangocairo.h>

#include <array>
#include <memory>
#include <span>
#include <vector>
#include <string_view>

#include "ui/canvas.hpp"
#include "ui/fonts.hpp"

namespace velkar::os {

struct GObjectUnref {
  void operator()(void* object) const { g_object_unref(object); }
};
using PangoLayoutPtr = std::unique_ptr<PangoLayout, GObjectUnref>;
using PangoContextPtr = std::unique_ptr<PangoContext, GObjectUnref>;

// The faces asked for fall back through fontconfig, script by script, so Thai
// finds a Thai face (Loma from fonts-thai-tlwg) where "Segoe UI" has none.
class PangoFonts {
 public:
  explicit PangoFonts(int dpi);
  const PangoFontDescription* get(ui::FontId id) const { return fonts_[static_cast<std::size_t>(id)].get(); }

 private:
  struct Free {
    void operator()(PangoFontDescription* font) const { pango_font_description_free(font); }
  };
  std::array<std::unique_ptr<PangoFontDescription, Free>, ui::kFontCount> fonts_;
};

// A laid-out text and the device position of its layout's top-left corner.
struct TextLayout {
  PangoLayoutPtr layout;
  int x = 0;
  int y = 0;
};

// Single-line texts take the rectangle's width, end in an ellipsis when they do
// not fit and are centred vertically; paragraphs start at the top and wrap at
// words (at characters inside a word longer than the line).
TextLayout layout_text(PangoContext* context, const PangoFontDescription* font, ui::RectI rect,
                       std::string_view utf8, unsigned flags);

// Draws the layout clipped to the rectangle, in an opaque colour.
void show_text(cairo_t* cr, const TextLayout& text, ui::RectI clip, ui::ColorRef color);

// Where a caret before each byte offset of the text stands on one unwrapped line,
// in device pixels from the line's start (offsets ascending, within the text).
std::vector<float> caret_positions(PangoContext* context, const PangoFontDescription* font, std::string_view utf8,
                                   std::span<const std::size_t> offsets);

}  // namespace velkar::os
