// Thai stacks a vowel and a tone mark above a tall consonant (ปั่น, ที่นี่) and a
// vowel below one with a tail (ฐุ): drawn single-line in the boxes the window's
// layout gives its texts, none of that ink is cut off at the box's top or foot.
#include <gtest/gtest.h>

#include <string>

#include "platform/canvas_surface.hpp"
#include "support/canvas_scene.hpp"
#include "ui/kit.hpp"
#include "ui/scale.hpp"

namespace velkar::test {
namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 260;
constexpr std::string_view kStacks = "ปั่นป่วน ที่นี่ ชื่อผู้ใช้ ฐุ ญู ฏิ";

// The ink of the text centred in `box`, and in a box 120 px taller around the
// same middle, where nothing can be cut.
std::pair<ui::RectI, ui::RectI> inks(ui::FontId font, ui::RectI box, int dpi) {
  auto draw = [&](ui::RectI rect) {
    auto surface = os::create_canvas_surface(kWidth, kHeight, dpi);
    EXPECT_TRUE(surface) << surface.error();
    {
      auto canvas = (*surface)->begin_paint();
      ui::fill_rect(*canvas, 0, 0, kWidth, kHeight, 0xFF000000 | kSceneBackground);
      ui::draw_text(*canvas, font, 0xFFFFFF, rect, kStacks, ui::text_flags::kLeft);
    }
    auto pixels = (*surface)->pixels();
    EXPECT_TRUE(pixels) << pixels.error();
    return Picture(kWidth, kHeight, std::move(*pixels)).ink({0, 0, kWidth, kHeight}, rgb_of(kSceneBackground));
  };
  return {draw(box), draw({box.left, box.top - 60, box.right, box.bottom + 60})};
}

TEST(ThaiMarks, AreNotCutByTheBoxesOfSingleLineTexts) {
  struct Case {
    ui::FontId font;
    int box_height;  // logical: the smallest box the layout gives a Thai text in this font
  } cases[] = {
      {ui::FontId::Caps11, 16}, {ui::FontId::Small12, 18}, {ui::FontId::Body13, 22},
      {ui::FontId::Semi14, 20}, {ui::FontId::Bold16, 26},  {ui::FontId::Title20, 28},
      {ui::FontId::Title24, 32},
  };
  for (int dpi : {96, 144}) {
    const ui::Scale scale(dpi);
    for (const Case& c : cases) {
      const ui::RectI box = scale.rect({10, 60, 400, 60 + c.box_height});
      const auto [boxed, free] = inks(c.font, box, dpi);
      // The two may sit a pixel apart (centring rounds), but the box loses no row of ink.
      EXPECT_EQ(boxed.bottom - boxed.top, free.bottom - free.top)
          << "font " << static_cast<int>(c.font) << " at " << dpi << " DPI: ink rows " << boxed.top << ".."
          << boxed.bottom << " of the box " << box.top << ".." << box.bottom << ", free " << free.top << ".."
          << free.bottom;
    }
  }
}

}  // namespace
}  // namespace velkar::test
