// The cairo canvas: the shared picture sampled at known places, text
// rules, and Thai shaped with a real Thai face.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "platform/canvas_surface.hpp"
#include "platform/linux/canvas_surface_linux.hpp"
#include "platform/linux/text_shaper_linux.hpp"
#include "support/canvas_scene.hpp"

namespace velkar::test {
namespace {

Picture paint(void (*scene)(ui::Canvas&), int dpi = 96) {
  auto surface = os::create_canvas_surface(kSceneWidth, kSceneHeight, dpi);
  EXPECT_TRUE(surface) << surface.error();
  scene(*(*surface)->begin_paint());
  auto pixels = (*surface)->pixels();
  EXPECT_TRUE(pixels) << pixels.error();
  return Picture(kSceneWidth, kSceneHeight, std::move(*pixels));
}

void paint_both(ui::Canvas& canvas) {
  paint_shape_scene(canvas);
  paint_text_scene(canvas);
}

TEST(CairoCanvas, ShapesShowTheirColoursAtKnownPlaces) {
  const Picture picture = paint(paint_shape_scene);
  expect_shape_samples(picture, shape_scene_samples());
}

TEST(CairoCanvas, TextIsAlignedCentredClippedAndWrapped) {
  const Picture picture = paint(paint_both);
  expect_text_scene(picture);
}

TEST(CairoCanvasSurface, RefusesAnEmptySize) {
  for (auto [w, h] : {std::pair{0, 10}, std::pair{10, 0}, std::pair{-1, -1}}) {
    EXPECT_FALSE(os::create_canvas_surface(w, h, 96)) << w << 'x' << h;
  }
}

// The window's fonts at 96 and 144 DPI, as a paint has them.
class WindowText : public ::testing::Test {
 protected:
  WindowText() : fonts_(96), fonts_144_(144) {}

  os::TextLayout layout(ui::FontId font, ui::RectI rect, std::string_view text, unsigned flags, int dpi = 96) {
    return os::layout_text(dpi == 144 ? fonts_144_ : fonts_, font, rect, text, flags);
  }
  const os::WindowFonts& fonts() const { return fonts_; }

 private:
  os::WindowFonts fonts_;
  os::WindowFonts fonts_144_;
};

// The rows the glyphs' ink covers, in device pixels.
std::pair<double, double> ink_rows(const os::TextLayout& text) {
  double top = 1e9;
  double bottom = -1e9;
  for (const os::TextLine& line : text.lines) {
    for (const os::GlyphRun& run : line.runs) {
      for (const os::PlacedGlyph& g : run.glyphs) {
        cairo_glyph_t glyph{g.index, 0, 0};
        cairo_text_extents_t ink{};
        cairo_scaled_font_glyph_extents(run.face->drawing, &glyph, 1, &ink);
        if (ink.height == 0) continue;
        const double y = line.top + line.ascent + g.y;
        top = std::min(top, y + ink.y_bearing);
        bottom = std::max(bottom, y + ink.y_bearing + ink.height);
      }
    }
  }
  return {top, bottom};
}

// The sizes are pixels, not points (points would come out a third larger), and
// follow the DPI.
TEST_F(WindowText, FontSizesArePixelHeightsAtTheSurfaceDpi) {
  const ui::RectI line{0, 0, 400, 60};
  const auto [top96, bottom96] = ink_rows(layout(ui::FontId::Title24, line, "H", 0));
  const auto [top144, bottom144] = ink_rows(layout(ui::FontId::Title24, line, "H", 0, 144));
  EXPECT_NEAR(bottom96 - top96, 0.72 * 24, 2.5) << "a capital is about 0.7 of the em";
  EXPECT_NEAR(bottom144 - top144, 1.5 * (bottom96 - top96), 2);
}

TEST_F(WindowText, ThaiTextsOfTheWindowFindAFaceForEveryGlyph) {
  struct Case {
    ui::FontId font;
    std::string text;
  };
  const Case cases[] = {
      {ui::FontId::Title24, "ยินดีต้อนรับกลับมา"},
      {ui::FontId::Body13, "กดปุ่มสีแดงก่อนเข้าเกม ROB RUN เพื่อลดปิงและกันหลุด"},
      {ui::FontId::Semi14, "Auto (เลือกโหนดเร็วสุด)"},
      {ui::FontId::Caps11, "เชื่อมต่อแล้ว"},
      {ui::FontId::Mono13, "ปิง 42 ms"},
      {ui::FontId::Body13, "\u2022 \u2197 \u2190 \u0E3F \u2014 \u00B7 \u2713"},
  };
  for (const Case& c : cases) {
    const os::TextLayout text = layout(c.font, {0, 0, 800, 40}, c.text, ui::text_flags::kLeft);
    EXPECT_EQ(text.unknown_glyphs, 0) << c.text;
  }
  // The count does see a character no installed face has.
  const os::TextLayout unassigned = layout(ui::FontId::Body13, {0, 0, 800, 40}, "\xF3\xB0\x80\x80", 0);
  EXPECT_GT(unassigned.unknown_glyphs, 0);
}

TEST_F(WindowText, OnlyASingleLineThatDoesNotFitEndsInAnEllipsis) {
  const std::string sentence = "กดปุ่มสีแดงก่อนเข้าเกม ROB RUN เพื่อลดปิงและกันหลุด";
  struct Case {
    const char* name;
    ui::RectI rect;
    unsigned flags;
    bool ellipsized;
    int lines;
  };
  const Case cases[] = {
      {"fits", {0, 0, 600, 30}, ui::text_flags::kLeft, false, 1},
      {"too narrow", {0, 0, 120, 30}, ui::text_flags::kCenter, true, 1},
      {"narrow paragraph", {0, 0, 120, 300}, ui::text_flags::kWordBreak, false, 3},
  };
  for (const Case& c : cases) {
    const os::TextLayout text = layout(ui::FontId::Body13, c.rect, sentence, c.flags);
    EXPECT_EQ(text.ellipsized, c.ellipsized) << c.name;
    EXPECT_GE(static_cast<int>(text.lines.size()), c.lines) << c.name;
    if (c.lines == 1) {
      EXPECT_EQ(text.lines.size(), 1u) << c.name;
    }
  }
}

// Thai runs its words together: a wrapped Thai paragraph still breaks between
// words (never inside สีแดง or ก่อน), a line feed always breaks, and a word too
// long for the line breaks between clusters, never between a letter and its marks.
TEST_F(WindowText, ParagraphsWrapAtWordsThaiIncluded) {
  const std::string thai = "กดปุ่มสีแดงก่อนเข้าเกม";
  const std::set<std::size_t> word_starts = {0,
                                             std::string("กด").size(),
                                             std::string("กดปุ่ม").size(),
                                             std::string("กดปุ่มสี").size(),
                                             std::string("กดปุ่มสีแดง").size(),
                                             std::string("กดปุ่มสีแดงก่อน").size(),
                                             std::string("กดปุ่มสีแดงก่อนเข้า").size()};
  const os::TextLayout wrapped = layout(ui::FontId::Body13, {0, 0, 70, 300}, thai, ui::text_flags::kWordBreak);
  ASSERT_GE(wrapped.lines.size(), 2u);
  for (const os::TextLine& line : wrapped.lines) EXPECT_TRUE(word_starts.contains(line.begin)) << line.begin;

  const os::TextLayout fed = layout(ui::FontId::Body13, {0, 0, 600, 300}, "ไม่มีวันหมดอายุ\nEU/US", 0x10);
  ASSERT_EQ(fed.lines.size(), 2u);
  EXPECT_EQ(fed.lines[1].begin, std::string("ไม่มีวันหมดอายุ\n").size());

  const std::string stacked = "ปั่นปั่นปั่นปั่นปั่นปั่นปั่นปั่น";  // one "word" the dictionary does not know
  const os::TextLayout clusters = layout(ui::FontId::Body13, {0, 0, 40, 300}, stacked, ui::text_flags::kWordBreak);
  ASSERT_GE(clusters.lines.size(), 2u);
  for (const os::TextLine& line : clusters.lines) {
    // Every line starts at a consonant: ป or น, never at a vowel or tone mark.
    const std::string_view at = std::string_view(stacked).substr(line.begin, 3);
    EXPECT_TRUE(at == "ป" || at == "น") << line.begin;
  }
}

// The caret stands at the start of the text, after each letter, and after the
// last at the text's advance; inside a cluster (a Thai letter with its marks)
// between the cluster's edges.
TEST_F(WindowText, CaretPositionsFollowTheAdvances) {
  const std::string text = "ab ปั่น";
  const std::vector<std::size_t> offsets = {0, 1, 2, 3, 6, 9, 12, text.size()};
  const std::vector<float> xs = os::caret_positions(fonts(), ui::FontId::Body13, text, offsets);
  ASSERT_EQ(xs.size(), offsets.size());
  EXPECT_EQ(xs[0], 0);
  EXPECT_FLOAT_EQ(xs[1], os::text_advance(fonts(), ui::FontId::Body13, "a"));
  EXPECT_FLOAT_EQ(xs.back(), os::text_advance(fonts(), ui::FontId::Body13, text));
  for (std::size_t i = 1; i < xs.size(); ++i) EXPECT_GE(xs[i], xs[i - 1]) << offsets[i];
  EXPECT_LT(xs[3], xs[6]);
}

}  // namespace
}  // namespace velkar::test
