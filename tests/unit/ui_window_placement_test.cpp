#include "ui/window_placement.hpp"

#include <gtest/gtest.h>

namespace velkar::ui {
namespace {

TEST(WindowPlacement, AWindowTooBigForTheScreenDrawsAtTheLargestDpiThatFits) {
  struct Case {
    int screen_width, screen_height, dpi;
    int fitted;
    WindowPlacement at;
  } cases[] = {
      {1920, 1080, 144, 144, {345, 135, 1230, 810}},  // fits as asked
      {1280, 800, 96, 96, {230, 130, 820, 540}},
      {1280, 800, 144, 135, {63, 20, 1153, 759}},  // 810 rows would pass the bottom
      {1230, 900, 144, 139, {21, 59, 1187, 782}},  // the width decides
      {800, 500, 120, 96, {20, 20, 820, 540}},     // too small even at 96: the margin stays
  };
  for (const Case& c : cases) {
    const int dpi = fitting_dpi(c.screen_width, c.screen_height, 820, 540, c.dpi);
    EXPECT_EQ(dpi, c.fitted) << c.screen_width << "x" << c.screen_height;
    EXPECT_EQ(scaled_placement(c.screen_width, c.screen_height, 820, 540, dpi), c.at)
        << c.screen_width << "x" << c.screen_height;
  }
}

}  // namespace
}  // namespace velkar::ui
