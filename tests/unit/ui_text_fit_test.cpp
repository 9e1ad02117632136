// Texts too long for their box: where they break into a second line, which
// texts the window notes as cut, and the tip that shows a cut text whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_window_host.hpp"
#include "support/recording_canvas.hpp"
#include "ui/kit.hpp"
#include "ui/logical_painter.hpp"
#include "ui/text_fit.hpp"
#include "ui/window_controller.hpp"
#include "util/utf8.hpp"

namespace velkar::ui {
namespace {

using test::RecordingCanvas;
using test::TextCall;

// 10 device pixels per character; Thai marks above and below take none, as in a
// real face.
float ten_per_character(std::string_view text) {
  float width = 0;
  for (std::size_t i = 0; i < text.size();) {
    // A unit that cannot be decoded counts as code point 0 and so takes 10 like an ordinary
    // character. The scan moves on by unit.length, which must be at least 1 for the loop to end.
    const Utf8Unit unit = decode_utf8_at(text, i);
    const char32_t c = unit.value.value_or(0);
    // The Thai marks that sit above or below a consonant. The word ชื่อ has four code points, two
    // of them marks, so it measures 20 and not 40.
    const bool mark = c == 0x0E31 || (c >= 0x0E34 && c <= 0x0E3A) || (c >= 0x0E47 && c <= 0x0E4E);
    if (!mark) width += 10;
    i += unit.length;
  }
  return width;
}

std::vector<std::string> as_strings(const FittedLines& fitted) {
  return {fitted.lines.begin(), fitted.lines.end()};
}

TEST(FitLines, BreaksAfterWordsElseBetweenClustersAndSaysWhenTheRestIsCut) {
  struct Case {
    const char* title;
    std::string text;
    int max_lines;
    // At 10 per character a width of 55 holds five. For "ab cd ef gh", "ab cd" takes 50 and adding
    // " ef" would make 80, so the break falls after "cd" and the remaining "ef gh" takes 50.
    float width;
    // The spaces at a break belong to neither line. In "กกเปิด" at 30, the first three characters
    // would fill the line exactly, but เ may not be parted from ป, so the break moves back to 20.
    std::vector<std::string> lines;
    // True when the last line, which carries all the remaining text, is still wider than the box:
    // "defghijk" is 80 in 60. The lines themselves are not shortened.
    bool cut;
  } cases[] = {
      {"fits on one line", "abc def", 2, 70, {"abc def"}, false},
      {"second word to the second line", "abc defgh", 2, 60, {"abc", "defgh"}, false},
      {"the last word that fits ends the line", "ab cd ef gh", 2, 55, {"ab cd", "ef gh"}, false},
      {"a run of spaces goes with the break", "abc   def", 2, 50, {"abc", "def"}, false},
      {"one line allowed: the text stays whole and is cut", "abc defgh", 1, 60, {"abc defgh"}, true},
      {"the rest too long for the last line", "abc defghijk", 2, 60, {"abc", "defghijk"}, true},
      {"no space: between characters", "abcdefgh", 2, 50, {"abcde", "fgh"}, false},
      {"a word too long for a line breaks inside it", "abcdefgh ij", 2, 50, {"abcde", "fgh ij"}, true},
      {"narrower than one character: nothing breaks", "abc", 2, 5, {"abc"}, true},
      // ชื่อ: ช + ื (above) + ่ (tone) + อ. A break after ช would part it from its marks.
      {"a tone mark stays with its consonant", "กกชื่อ", 2, 35, {"กกชื่", "อ"}, false},
      {"an above vowel and tone mark never start a line", "กชื่อ", 2, 15, {"ก", "ชื่อ"}, true},
      // เป: the leading vowel เ is written before the ป it follows in speech.
      {"a leading vowel stays with what follows", "กกเปิด", 2, 30, {"กก", "เปิด"}, false},
      {"the backend-down advice breaks between its sentences",
       "ไม่สามารถเชื่อมต่อเซิร์ฟเวอร์ Velkar ได้ กรุณาตรวจสอบอินเทอร์เน็ตหรือเปิดเซิร์ฟเวอร์", 2, 380,
       {"ไม่สามารถเชื่อมต่อเซิร์ฟเวอร์ Velkar ได้", "กรุณาตรวจสอบอินเทอร์เน็ตหรือเปิดเซิร์ฟเวอร์"}, false},
  };
  for (const Case& c : cases) {
    const FittedLines fitted = fit_lines(c.text, c.max_lines, c.width, ten_per_character);
    EXPECT_EQ(as_strings(fitted), c.lines) << c.title;
    EXPECT_EQ(fitted.cut, c.cut) << c.title;
  }
}

// The count depends on font and height together: 34 pixels hold two lines of Small12 but one of
// Title20, and Small12 drops to one line at 26.
TEST(FitLines, TwoLinesOnlyWhereTheBoxHoldsTwoThaiLines) {
  struct Case {
    FontId font;
    int height;
    int lines;
  } cases[] = {
      {FontId::Small12, 34, 2},  // the sign-in message box
      {FontId::Small12, 26, 1},  // the portal link, the top-up texts
      {FontId::Small12, 24, 1},  // the message box while registering
      {FontId::Small12, 20, 1},  // the brand feature lines
      {FontId::Body13, 50, 2},
      {FontId::Title20, 34, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lines_in_box(c.font, c.height), c.lines) << static_cast<int>(c.font) << " in " << c.height;
  }
}

// Counts the measurements a canvas is asked for and keeps where texts go.
class CountingCanvas final : public Canvas {
 public:
  // Shapes are ignored, since the tests using this canvas look only at texts and their
  // measurements.
  void fill_round_rect(float, float, float, float, float, std::optional<Argb>, std::optional<Border>) override {}
  void fill_gradient_round_rect(float, float, float, float, float, Argb, Argb, GradientMode,
                                std::optional<Border>) override {}
  void fill_gradient_rect(float, float, float, float, Argb, Argb, GradientMode) override {}
  void fill_rect(float, float, float, float, Argb) override {}
  void fill_ellipse(float, float, float, float, Argb) override {}
  void fill_gradient_ellipse(float, float, float, float, Argb, Argb, GradientMode) override {}
  void stroke_ellipse(float, float, float, float, Argb, float) override {}
  void stroke_arc(float, float, float, float, float, float, Argb, float) override {}
  void stroke_polyline(std::span<const PointF>, Argb, float) override {}
  void fill_polygon(std::span<const PointF>, Argb) override {}
  void draw_text(FontId, ColorRef, RectI rect, std::string_view, unsigned) override {
    // Single-line text arrives with a clip taller than its box. Undoing that growth here lets the
    // tests compare against the boxes the texts are meant for.
    text_rects.push_back(single_line_box(rect));
  }
  // Each call is counted, so a width that TextFit remembers shows up as a call that never comes.
  float text_width(FontId, std::string_view utf8) override {
    ++measured;
    return ten_per_character(utf8);
  }
  int measured = 0;
  std::vector<RectI> text_rects;
};

TEST(TextFit, NotesOnlyTextsWiderThanTheirBoxAndMeasuresEachOnce) {
  CountingCanvas canvas;
  TextFit fit;
  const std::string long_text = "a long English text of forty characters";
  // Starting a paint drops the noted cuts but keeps the measured widths. The long text is drawn on
  // a single line twice in each of three paints, yet only the first of those six asks the canvas.
  for (int paint = 0; paint < 3; ++paint) {
    fit.begin_paint(96);
    LogicalPainter p(canvas, 96, 820, 540, &fit);
    p.text(FontId::Small12, 0, {10, 10, 110, 30}, long_text);              // 390 wide in 100: cut
    p.text(FontId::Small12, 0, {10, 40, 500, 60}, long_text);              // fits
    p.text(FontId::Small12, 0, {10, 70, 110, 90}, "short");                // fits unmeasured
    p.text(FontId::Small12, 0, {10, 100, 110, 200}, long_text, text_flags::kWordBreak);  // a paragraph wraps
  }
  EXPECT_EQ(canvas.measured, 1) << "the same text in the same font is measured once";
  ASSERT_NE(fit.cut_at({10, 10}), nullptr);
  // The last pixel inside the box {10, 10, 110, 30}: left and top belong to it, right and bottom
  // do not.
  EXPECT_EQ(fit.cut_at({109, 29})->text, long_text);
  EXPECT_EQ(fit.cut_at({110, 20}), nullptr) << "right edge is outside";
  EXPECT_EQ(fit.cut_at({20, 50}), nullptr);
  EXPECT_EQ(fit.cut_at({20, 80}), nullptr);
  // The wrapping paragraph is not noted, although its text is far wider than its box.
  EXPECT_EQ(fit.cut_at({20, 150}), nullptr);
  fit.begin_paint(96);
  EXPECT_EQ(fit.cut_at({10, 10}), nullptr) << "a new paint forgets the last one's cuts";
}

TEST(TextFit, ABoxOfTwoLinesWrapsIntoTheSecondAndNotesOnlyWhatStillDoesNotFit) {
  struct Case {
    std::string text;
    // The 34-pixel box is split into two halves of 17, 366 to 383 and 383 to 400. A text that fits
    // on one line keeps the whole box. In the last case the second line needs 500 of the 380
    // available, so it is noted as cut.
    std::vector<RectI> rects;  // device = logical at 96 DPI
    bool noted;
  } cases[] = {
      {"short", {{380, 366, 760, 400}}, false},
      {"ไม่สามารถเชื่อมต่อเซิร์ฟเวอร์ Velkar ได้ กรุณาตรวจสอบอินเทอร์เน็ตหรือเปิดเซิร์ฟเวอร์",
       {{380, 366, 760, 383}, {380, 383, 760, 400}},
       false},
      {std::string(30, 'x') + " " + std::string(50, 'y'), {{380, 366, 760, 383}, {380, 383, 760, 400}}, true},
  };
  for (const Case& c : cases) {
    CountingCanvas canvas;
    TextFit fit;
    fit.begin_paint(96);
    LogicalPainter p(canvas, 96, 820, 540, &fit);
    p.text_lines(FontId::Small12, 0, {380, 366, 760, 400}, c.text);
    EXPECT_EQ(canvas.text_rects, c.rects) << c.text;
    // The probe lies in the second line's half, which is also inside the whole box.
    EXPECT_EQ(fit.cut_at({500, 390}) != nullptr, c.noted) << c.text;
  }
}

// The sign-in screen while registering: its message box holds one line.
struct RegisteringWindow {
  WindowState state;
  velkar::testing::FakeWindowHost host;
  // Built from state and host, so it has to be declared after both of them.
  WindowController controller{state, host, workers()};
  RecordingCanvas canvas;

  static WindowWorkers workers() {
    WindowWorkers w;
    // Only the clock is supplied. These tests just paint and move the pointer, so nothing that
    // needs another worker may be triggered through this window.
    w.now = [] { return std::chrono::steady_clock::now(); };
    return w;
  }
  RegisteringWindow(std::string message) {
    state.sign_in_mode = SignInMode::Register;
    // Put straight into the shared task, as if a request had just failed; no worker runs here, so
    // no lock is needed.
    state.shared.auth->message = std::move(message);
  }
  void paint() {
    canvas.clear();
    controller.paint(canvas);
  }
  // Compares the full string. The box hands the canvas its whole text even when it is cut, so a
  // cut text alone counts as 1, and as 2 once the tip repeats it.
  int times_drawn(std::string_view text) const {
    int n = 0;
    for (const TextCall& t : canvas.calls_of<TextCall>()) n += t.text == text ? 1 : 0;
    return n;
  }
};

TEST(TextTip, ACutMessageShowsWholeUnderThePointerAndRepaintsOnlyOnEnteringOrLeaving) {
  // 408 px on the recording canvas: over the box's 380, within a tip's width.
  const std::string message = "The server cannot be reached: check the internet or start the server";
  RegisteringWindow w(message);
  // Cuts are noted while painting, so this paint has to come before the pointer moves; otherwise
  // there would be no box to enter.
  w.paint();
  EXPECT_EQ(w.times_drawn(message), 1) << "in its box, ending in an ellipsis";
  // Parks the pointer away from the message box before the count of invalidations is taken, so
  // that only entering and leaving are measured afterwards.
  w.controller.on_mouse_move({700, 150});
  const int before = w.host.invalidations;
  w.controller.on_mouse_move({500, 396});  // onto the message box (384..408)
  EXPECT_EQ(w.host.invalidations, before + 1);
  w.paint();
  EXPECT_EQ(w.times_drawn(message), 2) << "and once more, whole, in the tip";
  w.controller.on_mouse_move({520, 398});
  EXPECT_EQ(w.host.invalidations, before + 1) << "moving within the box changes nothing";
  w.controller.on_mouse_move({700, 150});
  EXPECT_EQ(w.host.invalidations, before + 2);
  w.paint();
  EXPECT_EQ(w.times_drawn(message), 1);
}

TEST(TextTip, StaysInsideTheWindowAndGoesAboveItsBoxNearTheFoot) {
  struct Case {
    RectI box;
    LogicalPoint pointer;
    bool above;
  } cases[] = {
      {{10, 100, 60, 120}, {20, 110}, false},
      {{700, 100, 810, 120}, {750, 110}, false},
      {{10, 508, 200, 530}, {20, 520}, true},
  };
  for (const Case& c : cases) {
    RecordingCanvas canvas;
    TextFit fit;
    fit.begin_paint(96);
    // Noted by hand, so the box can be placed anywhere without laying out a page around it.
    fit.note_cut(c.box, "a tip of some length to show");
    paint_text_tip(canvas, 96, c.pointer, fit);
    const auto panels = canvas.calls_of<test::RoundRectCall>();
    ASSERT_EQ(panels.size(), 1u);
    const auto& tip = panels[0];
    EXPECT_GE(tip.x, 6);
    // The window is 820 by 540, so the tip keeps 6 pixels clear of the left, right and bottom
    // edges.
    EXPECT_LE(tip.x + tip.w, 814);
    EXPECT_GE(tip.y, 0);
    EXPECT_LE(tip.y + tip.h, 534);
    // Together with the next check this demands that the tip lies wholly above or wholly below its
    // box, never over it. The third box ends at 530, which leaves too little room beneath.
    EXPECT_EQ(tip.y + tip.h <= static_cast<float>(c.box.top), c.above);
    EXPECT_EQ(tip.y >= static_cast<float>(c.box.bottom), !c.above);
  }
}

TEST(SingleLineClip, GrowsByHalfTheHeightAroundTheSameMiddle) {
  // Odd heights are included because their half is not whole: 17 must still grow by the same
  // amount at the top and the bottom, by at least 8.
  for (int height : {16, 17, 20, 34, 51}) {
    const RectI box{10, 100, 200, 100 + height};
    const RectI clip = single_line_clip(box);
    EXPECT_GE(box.top - clip.top, height / 2) << height;
    // Comparing the sums of the edges compares the middles without a division that could round a
    // difference away.
    EXPECT_EQ(clip.top + clip.bottom, box.top + box.bottom) << height << ": the middle stays";
    // The way back has to be exact, since CountingCanvas relies on it to recover the box from the
    // clip.
    EXPECT_EQ(single_line_box(clip), box) << height;
  }
}

}  // namespace
}  // namespace velkar::ui
