/*
 * Breaks texts into lines that fit a width, remembers measured widths, and shows texts that were
 * cut in a tip under the pointer. A paint starts with begin_paint, the drawing code then notes
 * what it cut, and paint_text_tip runs last because it looks the pointer up in those notes. The
 * tip breaks its own text with the same fit_lines and the same width cache.
 */
#include "ui/text_fit.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "ui/fonts.hpp"
#include "ui/kit.hpp"
#include "ui/palette.hpp"
#include "ui/scale.hpp"
#include "ui/window_state.hpp"
#include "util/display_text.hpp"
#include "util/utf8.hpp"

namespace velkar::ui {
namespace {

// Thai marks above and below a consonant, and the vowels that close the
// syllable a consonant opened: a line never starts with one.
bool thai_non_starter(char32_t c) {
  return c == 0x0E30 || c == 0x0E31 || c == 0x0E32 || c == 0x0E33 || (c >= 0x0E34 && c <= 0x0E3A) || c == 0x0E45 ||
         (c >= 0x0E47 && c <= 0x0E4E);
}

// Combining marks, the zero-width joiner and variation selectors change the character before them,
// so a break in front of one would tear a visible character apart.
bool joins_previous(char32_t c) {
  return thai_non_starter(c) || (c >= 0x0300 && c <= 0x036F) || c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F);
}

// Written before the consonant it is spoken after: a line never ends with one.
bool thai_leading_vowel(char32_t c) { return c >= 0x0E40 && c <= 0x0E44; }

struct Break {
  std::size_t end;   // the line ends here
  std::size_t next;  // the next line starts here
};

// After each word that has another after it; the spaces between them go.
std::vector<Break> word_breaks(std::string_view text) {
  std::vector<Break> breaks;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != ' ') {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && text[j] == ' ') ++j;
    // Spaces at the start or end of the text give no break, so no line comes out empty. "ab  cd"
    // gives one break, {2, 4}: the line is "ab" and the next begins at "cd".
    if (i > 0 && j < text.size()) breaks.push_back({i, j});
    i = j;
  }
  return breaks;
}

// Offsets are bytes, but they fall on the starts of decoded units, so a cut does not split a UTF-8
// sequence. Nothing is dropped at such a break, hence end equals next.
std::vector<Break> character_breaks(std::string_view text) {
  std::vector<Break> breaks;
  char32_t previous = 0;
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Unit unit = decode_utf8_at(text, i);
    const char32_t c = unit.value.value_or(0xFFFD);
    // In "เกม" the break before the second letter is refused, because a leading vowel stands
    // before it; the one before the third is allowed.
    if (i > 0 && !joins_previous(c) && !thai_leading_vowel(previous)) breaks.push_back({i, i});
    previous = c;
    i += unit.length;
  }
  return breaks;
}

// A line is no narrower than any line it begins, so the last break that fits is
// found by halving.
std::optional<Break> last_fitting(std::string_view text, const std::vector<Break>& breaks, float width,
                                  const Measure& measure) {
  std::size_t fitting = 0, over = breaks.size();
  // Breaks below fitting are known to fit and those from over on are known not to. With ends 40,
  // 80 and 120 wide and a width of 100, mid 1 fits, mid 2 does not, and the break at 80 is
  // returned.
  while (fitting < over) {
    const std::size_t mid = (fitting + over) / 2;
    if (measure(text.substr(0, breaks[mid].end)) <= width) {
      fitting = mid + 1;
    } else {
      over = mid;
    }
  }
  if (fitting == 0) return std::nullopt;
  return breaks[fitting - 1];
}

constexpr int kTipPadding = 8;
constexpr int kTipLineHeight = 17;
constexpr int kTipMargin = 6;
constexpr int kTipMaxLines = 3;

}  // namespace

// The lines are views into text, so the caller must keep its storage alive as long as they are
// used.
FittedLines fit_lines(std::string_view text, int max_lines, float width, const Measure& measure) {
  FittedLines fitted;
  std::string_view rest = text;
  bool fits = measure(rest) <= width;
  while (!fits && static_cast<int>(fitted.lines.size()) + 1 < max_lines) {
    std::optional<Break> at = last_fitting(rest, word_breaks(rest), width, measure);
    // Reached when even the first word is too wide, or when the text has no spaces, as is usual in
    // Thai.
    if (!at) at = last_fitting(rest, character_breaks(rest), width, measure);
    // Not even the first character group fits, so the rest becomes the last line and is reported
    // as cut.
    if (!at) break;
    fitted.lines.push_back(rest.substr(0, at->end));
    rest = rest.substr(at->next);
    fits = measure(rest) <= width;
  }
  fitted.lines.push_back(rest);
  fitted.cut = !fits;
  return fitted;
}

int lines_in_box(FontId font, int logical_height) {
  // Whole-number form of height >= 2 * 1.4 * size. For size 12 the right side is 336, so a height
  // of 34 holds two lines and 33 holds one.
  return logical_height * 10 >= 2 * window_font(font).logical_size * 14 ? 2 : 1;
}

void TextFit::begin_paint(int dpi) {
  // Widths are in device pixels and hold for one DPI only.
  if (dpi != dpi_) widths_.clear();
  dpi_ = dpi;
  cut_.clear();
}

float TextFit::width(Canvas& canvas, FontId font, std::string_view text) {
  std::string key(1, static_cast<char>(font));
  key += text;
  if (auto found = widths_.find(key); found != widths_.end()) return found->second;
  // The whole cache goes at once when full; texts still in use are measured again at their next
  // paint.
  if (widths_.size() >= kMaxWidths) widths_.clear();
  const float measured = canvas.text_width(font, window_text(text));
  widths_.emplace(std::move(key), measured);
  return measured;
}

void TextFit::note_cut(RectI logical, std::string_view text) { cut_.push_back({logical, std::string(text)}); }

// The pointer leads into cut_, so the next note_cut or begin_paint may invalidate it.
const CutText* TextFit::cut_at(LogicalPoint p) const {
  for (auto it = cut_.rbegin(); it != cut_.rend(); ++it) {
    const RectI& r = it->logical;
    if (HitRect{r.left, r.top, r.right - 1, r.bottom - 1}.contains(p)) return &*it;
  }
  return nullptr;
}

void paint_text_tip(Canvas& canvas, int dpi, LogicalPoint mouse, TextFit& fit) {
  const CutText* cut = fit.cut_at(mouse);
  if (!cut) return;
  const CutText& shown = *cut;
  const Scale sc(dpi);
  const auto measure = [&](std::string_view t) { return fit.width(canvas, FontId::Small12, t); };
  const int widest = kLogicalWidth - 2 * kTipMargin;
  const float inner = sc.s(static_cast<float>(widest - 2 * kTipPadding));
  const std::string text = window_text(shown.text);
  const FittedLines lines = fit_lines(text, kTipMaxLines, inner, measure);
  float text_width = 0;
  for (std::string_view line : lines.lines) text_width = std::max(text_width, measure(line));
  // Back from device pixels to logical units, rounded up: 150 pixels at 144 DPI make 100, plus 16
  // for padding and 2 spare, so 118.
  const int width =
      std::min(widest, static_cast<int>(std::ceil(text_width * 96.0f / static_cast<float>(sc.dpi()))) + 2 * kTipPadding + 2);
  const int height = kTipLineHeight * static_cast<int>(lines.lines.size()) + 8;
  // The width is at most kLogicalWidth less both margins, so the upper bound is not below the
  // lower one, as clamp requires.
  const int left = std::clamp(shown.logical.left, kTipMargin, kLogicalWidth - kTipMargin - width);
  int top = shown.logical.bottom + 4;
  if (top + height > kLogicalHeight - kTipMargin) top = shown.logical.top - 4 - height;
  fill_panel(canvas, sc.s(static_cast<float>(left)), sc.s(static_cast<float>(top)), sc.s(static_cast<float>(width)),
             sc.s(static_cast<float>(height)), sc.s(6), 0xFF262636, Border{0xFF5A5A70, std::max(sc.s(1), 1.0f)});
  int line_top = top + 4;
  for (std::string_view line : lines.lines) {
    draw_text(canvas, FontId::Small12, kWhite,
              sc.rect({left + kTipPadding, line_top, left + width - kTipPadding, line_top + kTipLineHeight}), line,
              text_flags::kLeft);
    line_top += kTipLineHeight;
  }
}

}  // namespace velkar::ui
