#pragma once
// Texts that meet a box too small for them. Where the layout gives a box the
// height of two lines, a text too long for one breaks into the second; a text
// that still does not fit ends in an ellipsis and is noted, so that the window
// can show it whole while the pointer rests on it.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ui/canvas.hpp"
#include "ui/hit_region.hpp"

namespace velkar::ui {

// Device pixels of one line of text.
using Measure = std::function<float(std::string_view)>;

struct FittedLines {
  std::vector<std::string_view> lines;  // views into the text
  bool cut = false;                     // the last line does not fit either
};

// At most max_lines lines of `width`: each but the last ends where the longest
// part that fits ends, after a word when a space allows one, else between two
// characters, never inside a Thai cluster (a vowel or tone mark stays with its
// consonant, a leading vowel with what follows it). The last line takes the rest.
FittedLines fit_lines(std::string_view text, int max_lines, float width, const Measure& measure);

// How many lines of the font a box of this logical height holds: 1 or 2. Thai
// stacks a vowel and a tone mark above the consonant and a vowel below it, so a
// line needs about 1.4 times the font's size.
int lines_in_box(FontId font, int logical_height);

struct CutText {
  RectI logical;  // the text's box
  std::string text;
};

// Kept by the window from paint to paint: the widths measured (the same texts
// come back every paint, so each is measured once) and what the last paint cut.
class TextFit {
 public:
  // A paint at this DPI begins: what the last one cut is forgotten.
  void begin_paint(int dpi);
  // The width the canvas gives the text as the window draws it.
  float width(Canvas& canvas, FontId font, std::string_view text);
  void note_cut(RectI logical, std::string_view text);
  // The cut text whose box holds the point; of overlapping boxes, the one painted last.
  const CutText* cut_at(LogicalPoint p) const;

 private:
  static constexpr std::size_t kMaxWidths = 512;  // a bound for texts that change each paint
  int dpi_ = 0;
  std::unordered_map<std::string, float> widths_;  // key: the font's id, then the text
  std::vector<CutText> cut_;
};

// The whole text of the cut text under the pointer, in a tip just below its box
// (above it near the window's foot), kept inside the window.
void paint_text_tip(Canvas& canvas, int dpi, LogicalPoint mouse, TextFit& fit);

}  // namespace velkar::ui
