#pragma once
// Text the way the kit lays it out, shaped by HarfBuzz and drawn by cairo from
// FreeType faces: the nine fonts at the window's DPI, and one layout per text
// following ui::text_flags (the rules the Windows build gets from DrawTextW).
#include <cairo.h>
#include <hb.h>

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "ui/canvas.hpp"

typedef struct _ThBrk ThBrk;
#include "ui/fonts.hpp"

namespace velkar::os {

// One face of a window font at the window's size: HarfBuzz shapes with it,
// cairo draws its glyphs. Ascent and line height in whole device pixels,
// rounded up as hinted metrics are.
struct SizedFace {
  hb_font_t* shaping = nullptr;
  cairo_scaled_font_t* drawing = nullptr;
  int ascent = 0;
  int height = 0;
  std::size_t begin = 0;  // byte offset of the line's first character
};

// The nine fonts at one DPI. Each falls back face by face (the face asked for,
// then a Thai face, Loma from fonts-thai-tlwg where "Segoe UI" has none, then
// one with the window's symbols), each font file opened once for all nine.
// Shared between the window's canvas and its fields; used by one thread.
class WindowFonts {
 public:
  explicit WindowFonts(int dpi);
  ~WindowFonts();
  WindowFonts(const WindowFonts&) = delete;
  WindowFonts& operator=(const WindowFonts&) = delete;

  // Empty when no font file could be read: the texts then draw nothing.
  std::span<const SizedFace> faces(ui::FontId id) const { return fonts_[static_cast<std::size_t>(id)]; }
  // Finds Thai word boundaries; its dictionary is read on the first use (most
  // screens never wrap a Thai line).
  ThBrk* thai_breaker() const;

 private:
  struct Files;
  struct ThaiBreakerFree {
    void operator()(ThBrk* breaker) const;
  };
  std::unique_ptr<Files> files_;
  std::array<std::vector<SizedFace>, ui::kFontCount> fonts_;
  mutable std::unique_ptr<ThBrk, ThaiBreakerFree> thai_breaker_;
  mutable bool thai_breaker_tried_ = false;
};

// A glyph placed on its line: x from the line's start, y from its baseline
// (down), in device pixels.
struct PlacedGlyph {
  unsigned index;
  double x;
  double y;
};

// A run of glyphs in one face.
struct GlyphRun {
  const SizedFace* face;
  std::vector<PlacedGlyph> glyphs;
};

struct TextLine {
  std::vector<GlyphRun> runs;
  double x = 0;  // device position of the line's start
  int top = 0;   // device position of the line's top
  int ascent = 0;
  int height = 0;
  std::size_t begin = 0;  // byte offset of the line's first character
};

// A laid-out text in device positions.
struct TextLayout {
  std::vector<TextLine> lines;
  bool ellipsized = false;
  int unknown_glyphs = 0;  // characters no face has
};

// Single-line texts take the rectangle's width, end in an ellipsis (at a cluster
// boundary) when they do not fit and are centred vertically; paragraphs start at
// the top and wrap at words (Thai words found by libthai; inside a word longer
// than the line, at clusters) and at line feeds. `at_x`, when given, starts a
// single line there, never ellipsised.
TextLayout layout_text(const WindowFonts& fonts, ui::FontId font, ui::RectI rect, std::string_view utf8,
                       unsigned flags, const double* at_x = nullptr);

// Draws the layout clipped to the rectangle, in an opaque colour.
void show_text(cairo_t* cr, const TextLayout& text, ui::RectI clip, ui::ColorRef color);

// The advance of the text on one unwrapped line, rounded up to whole pixels.
float text_advance(const WindowFonts& fonts, ui::FontId font, std::string_view utf8);

// Where a caret before each byte offset of the text stands on one unwrapped line,
// in device pixels from the line's start (offsets ascending, within the text).
std::vector<float> caret_positions(const WindowFonts& fonts, ui::FontId font, std::string_view utf8,
                                   std::span<const std::size_t> offsets);

}  // namespace velkar::os
