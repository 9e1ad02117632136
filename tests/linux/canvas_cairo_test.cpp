// The cairo and Pango canvas: the shared picture sampled at known places, text
// rules, and Thai shaped with a real Thai face.
#include <gtest/gtest.h>

#include <string>

#include "platform/canvas_surface.hpp"
#include "platform/linux/canvas_surface_linux.hpp"
#include "platform/linux/pango_text.hpp"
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

// A layout context like a paint's, on a scratch surface.
class PangoText : public ::testing::Test {
 protected:
  PangoText()
      : surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8)), cr_(cairo_create(surface_.get())),
        context_(pango_cairo_create_context(cr_)), fonts_(96), fonts_144_(144) {}
  ~PangoText() override { cairo_destroy(cr_); }

  os::TextLayout layout(ui::FontId font, ui::RectI rect, const std::string& text, unsigned flags, int dpi = 96) {
    const os::PangoFonts& fonts = dpi == 144 ? fonts_144_ : fonts_;
    return os::layout_text(context_.get(), fonts.get(font), rect, text, flags);
  }

 private:
  os::CairoSurfacePtr surface_;
  cairo_t* cr_;
  os::PangoContextPtr context_;
  os::PangoFonts fonts_;
  os::PangoFonts fonts_144_;
};

PangoRectangle ink_of(const os::TextLayout& text) {
  PangoRectangle ink{};
  pango_layout_get_pixel_extents(text.layout.get(), &ink, nullptr);
  return ink;
}

// The sizes are pixels, not points (points would come out a third larger), and
// follow the DPI.
TEST_F(PangoText, FontSizesArePixelHeightsAtTheSurfaceDpi) {
  const ui::RectI line{0, 0, 400, 60};
  const PangoRectangle at96 = ink_of(layout(ui::FontId::Title24, line, "H", 0));
  const PangoRectangle at144 = ink_of(layout(ui::FontId::Title24, line, "H", 0, 144));
  EXPECT_NEAR(at96.height, 0.72 * 24, 2.5) << "a capital is about 0.7 of the em";
  EXPECT_NEAR(at144.height, 1.5 * at96.height, 2);
}

TEST_F(PangoText, ThaiTextsOfTheWindowFindAFaceForEveryGlyph) {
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
  };
  for (const Case& c : cases) {
    const os::TextLayout text = layout(c.font, {0, 0, 800, 40}, c.text, ui::text_flags::kLeft);
    EXPECT_EQ(pango_layout_get_unknown_glyphs_count(text.layout.get()), 0) << c.text;
  }
  // The count does see a character no installed face has.
  const os::TextLayout unassigned = layout(ui::FontId::Body13, {0, 0, 800, 40}, "\xF3\xB0\x80\x80", 0);
  EXPECT_GT(pango_layout_get_unknown_glyphs_count(unassigned.layout.get()), 0);
}

TEST_F(PangoText, OnlyASingleLineThatDoesNotFitEndsInAnEllipsis) {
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
    EXPECT_EQ(pango_layout_is_ellipsized(text.layout.get()), c.ellipsized) << c.name;
    EXPECT_GE(pango_layout_get_line_count(text.layout.get()), c.lines) << c.name;
    if (c.lines == 1) {
      EXPECT_EQ(pango_layout_get_line_count(text.layout.get()), 1) << c.name;
    }
  }
}

}  // namespace
}  // namespace velkar::test
