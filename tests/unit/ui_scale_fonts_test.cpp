/*
 * Checks how sizes given at 96 dpi become device sizes: shapes keep exact fractions, while text
 * rectangles and font heights round to whole pixels.
 */
#include <gtest/gtest.h>

#include "ui/fonts.hpp"
#include "ui/scale.hpp"

namespace velkar::ui {
namespace {

TEST(Scale, FloatRuleForShapesAndRoundedIntegerRuleForTextRects) {
  struct Case {
    int reported_dpi;
    float logical;
    float shape;
    int logical_int;
    int device_int;
  };
  const Case cases[] = {
      {96, 751, 751, 13, 13},    {144, 751, 1126.5f, 13, 20},  // 19.5 rounds up
      {144, 7, 10.5f, 7, 11},    {120, 13, 16.25f, 13, 16},    // 16.25 rounds down
      {72, 751, 751, 13, 13},    {0, 10, 10, 10, 10},          // below 96 counts as 96
      {192, 0.5f, 1, 820, 1640}, {144, 820, 1230, 540, 810},
  };
  for (const Case& c : cases) {
    const Scale sc(c.reported_dpi);
    EXPECT_FLOAT_EQ(sc.s(c.logical), c.shape) << "dpi " << c.reported_dpi;
    EXPECT_EQ(sc.px(c.logical_int), c.device_int) << "dpi " << c.reported_dpi;
  }
  // All four numbers are scaled by 1.5 on their own, so 772 gives 1158 and 224 gives 336.
  EXPECT_EQ(Scale(144).rect({368, 184, 772, 224}), (RectI{552, 276, 1158, 336}));
}

TEST(Fonts, PixelHeightsFollowTheIntegerRule) {
  struct Case {
    FontId font;
    int at96;
    int at144;
  };
  // The odd heights pin the rounding of halves at 144 dpi: 13 gives 19.5 and becomes 20, and 11
  // gives 16.5 and becomes 17.
  const Case cases[] = {
      {FontId::Title24, 24, 36}, {FontId::Title20, 20, 30}, {FontId::Bold16, 16, 24},
      {FontId::Semi14, 14, 21},  {FontId::Body13, 13, 20},  {FontId::Small12, 12, 18},
      {FontId::Caps11, 11, 17},  {FontId::Mono26, 26, 39},  {FontId::Mono13, 13, 20},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(font_pixel_height(c.font, 96), c.at96) << int(c.font);
    EXPECT_EQ(font_pixel_height(c.font, 144), c.at144) << int(c.font);
  }
}

}  // namespace
}  // namespace velkar::ui
