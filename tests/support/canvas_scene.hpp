/*
 * Paints a fixed scene through the canvas interface and checks the resulting pixels. A test runs a
 * painter on its canvas, wraps the pixels in a Picture and passes that to the matching expect
 * function. Shapes are checked by colour at single points, text by the box its ink fills, since
 * glyphs differ between font renderers. The painters' coordinates and the sample table describe
 * the same picture, so a change to one needs the other changed too. The pixel lookups are
 * unchecked, so the picture must cover the full scene size.
 */
#pragma once
// One picture both platform canvases paint, and the colours it must show at known
// places: each sample sits where a wrong arc direction, cap, join, fill mode or
// gradient direction would show a different colour. Samples keep clear of edges,
// because Wine's GDI+ draws without anti-aliasing and cairo with it.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "ui/canvas.hpp"
#include "ui/kit.hpp"

namespace velkar::test {

inline constexpr int kSceneWidth = 820;
inline constexpr int kSceneHeight = 540;
inline constexpr std::uint32_t kSceneBackground = 0x101018;

// Channels are int so that close_to can subtract them without wrapping: 0 - 255 is -255, not a
// small unsigned value.
struct Rgb {
  int r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};
// Lets gtest print colours readably when a sample fails.
inline std::ostream& operator<<(std::ostream& os, Rgb c) {
  return os << "rgb(" << c.r << ", " << c.g << ", " << c.b << ')';
}
// Splits 0xRRGGBB, so 0xE8202B becomes 232, 32, 43; bits above the low 24 are ignored.
inline constexpr Rgb rgb_of(std::uint32_t rgb) {
  return {static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF), static_cast<int>(rgb & 0xFF)};
}
// Each channel must be within the tolerance by itself; differences are not added up. With
// tolerance 12, 0x808080 accepts 116 to 140 in each channel.
inline bool close_to(Rgb a, Rgb b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// Top-down rows of blue, green, red and a fourth byte.
class Picture {
 public:
  // Needs width * height * 4 bytes with no padding between rows, because at() derives its offsets
  // from the width alone.
  Picture(int width, int height, std::vector<std::uint8_t> bgra)
      : width_(width), height_(height), bgra_(std::move(bgra)) {}
  int width() const { return width_; }
  int height() const { return height_; }
  Rgb at(int x, int y) const {
    // Four bytes per pixel: in a picture 820 wide, (5, 5) is at (5 * 820 + 5) * 4 = 16420. Blue
    // comes first, so red is read from i + 2.
    const std::size_t i = (static_cast<std::size_t>(y) * width_ + x) * 4;
    return {bgra_[i + 2], bgra_[i + 1], bgra_[i]};
  }
  // The smallest box around every pixel inside `area` that differs from `ground`
  // by more than `tolerance`; empty (right <= left) when there is none.
  ui::RectI ink(ui::RectI area, Rgb ground, int tolerance = 40) const {
    // Starts inside out, so the first differing pixel sets all four sides. For an area from x 20
    // to 220 the box begins with left 220 and right 20, and stays that way if nothing is found.
    ui::RectI box{area.right, area.bottom, area.left, area.top};
    for (int y = area.top; y < area.bottom; ++y) {
      for (int x = area.left; x < area.right; ++x) {
        if (close_to(at(x, y), ground, tolerance)) continue;
        // Right and bottom lie one past the last inked pixel, matching how the area itself is
        // bounded.
        box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x + 1), std::max(box.bottom, y + 1)};
      }
    }
    return box;
  }

 private:
  int width_;
  int height_;
  std::vector<std::uint8_t> bgra_;
};

struct ColorSample {
  const char* what;
  int x, y;
  std::uint32_t rgb;
  int tolerance;
};

// Every shape primitive at 96 DPI, through the kit where the kit has one.
inline void paint_shape_scene(ui::Canvas& canvas) {
  using namespace ui;
  fill_rect(canvas, 0, 0, kSceneWidth, kSceneHeight, 0xFF000000 | kSceneBackground);
  canvas.fill_gradient_rect(20, 20, 200, 40, 0xFF000000, 0xFFFFFFFF, GradientMode::Horizontal);
  fill_gradient_panel(canvas, 20, 80, 200, 100, 10, 0xFFFF0000, 0xFF0000FF, GradientMode::Vertical);
  fill_gradient_panel(canvas, 250, 20, 200, 100, 4, 0xFF000000, 0xFFFFFFFF, GradientMode::ForwardDiagonal);
  // A radius of 30 is half the height of 60, so the ends are half circles.
  fill_panel(canvas, 250, 140, 200, 60, 30, 0xFF30C030, Border{0xFFFFFFFF, 4});
  fill_circle(canvas, 520, 70, 40, 0xFF00C000);
  stroke_circle(canvas, 650, 70, 40, 0xFFFFFFFF, 4);
  // Runs from (150, 300) to (100, 350), clockwise because y grows downwards. Its midpoint is near
  // (135, 335), where a sample looks for it; the mirrored point (135, 264) must stay background.
  stroke_arc(canvas, 100, 300, 50, 0, 90, 0xFFFFFF00, 6);
  // The right angle at (350, 250) tells joins apart. With width 10, a round join reaches 5 pixels
  // from the corner, while the sample at (354, 245) is about 6.4 away; a mitred join would cover
  // it.
  const std::array<PointF, 3> corner{{{250, 250}, {350, 250}, {350, 350}}};
  draw_polyline(canvas, corner, 0xFFFF0000, 10);
  std::array<PointF, 5> star{};
  for (int i = 0; i < 5; ++i) {
    // Steps of 144 degrees visit every second corner of a pentagon, starting at the top, (500,
    // 260). The outline crosses itself and winds twice round the centre, so the alternate fill
    // leaves the centre empty where a winding fill would paint it.
    const double a = (-90 + 144 * i) * std::numbers::pi / 180;
    star[i] = {static_cast<float>(500 + 60 * std::cos(a)), static_cast<float>(320 + 60 * std::sin(a))};
  }
  canvas.fill_polygon(star, 0xFF2050FF);
  draw_logo(canvas, 600, 250, 100);
  fill_gradient_circle(canvas, 760, 300, 40, 0xFFFFFFFF);
}

// Both off-diagonal corners of the 200 by 100 diagonal panel must be mid-grey, so the gradient has
// to follow the proportions of the box. A plain 45 degree gradient would give about 2/3 at the top
// right and 1/3 at the bottom left. Thin strokes and caps get wider tolerances than flat fills
// because anti-aliasing blends them with the background.
inline std::vector<ColorSample> shape_scene_samples() {
  return {
      {"background", 5, 5, kSceneBackground, 2},
      {"horizontal gradient, left end", 22, 40, 0x000000, 12},
      {"horizontal gradient, middle", 120, 40, 0x808080, 12},
      {"horizontal gradient, right end", 218, 40, 0xFFFFFF, 12},
      {"vertical gradient panel, top", 120, 82, 0xFF0000, 16},
      {"vertical gradient panel, bottom", 120, 177, 0x0000FF, 16},
      {"vertical gradient panel, outside its rounded corner", 21, 81, kSceneBackground, 2},
      {"diagonal gradient, top-left", 253, 23, 0x000000, 16},
      {"diagonal gradient, top-right is halfway", 446, 23, 0x808080, 20},
      {"diagonal gradient, bottom-left is halfway", 253, 117, 0x808080, 20},
      {"diagonal gradient, bottom-right", 446, 117, 0xFFFFFF, 16},
      {"pill panel, fill", 350, 170, 0x30C030, 4},
      {"pill panel, outline on the top edge", 350, 140, 0xFFFFFF, 40},
      {"pill panel, outside the round end", 252, 142, kSceneBackground, 2},
      {"filled circle, centre", 520, 70, 0x00C000, 2},
      {"filled circle, outside in its box corner", 484, 36, kSceneBackground, 2},
      {"stroked circle, ring at the top", 650, 30, 0xFFFFFF, 40},
      {"stroked circle, hollow centre", 650, 70, kSceneBackground, 2},
      {"arc 0 to 90 runs clockwise through the lower right", 135, 335, 0xFFFF00, 40},
      {"arc leaves the upper right empty", 135, 264, kSceneBackground, 2},
      {"arc start has a round cap", 150, 298, 0xFFFF00, 60},
      {"polyline, first segment", 300, 250, 0xFF0000, 8},
      {"polyline, second segment", 350, 300, 0xFF0000, 8},
      {"polyline, round join leaves the outer corner empty", 354, 245, kSceneBackground, 12},
      {"polyline, round cap at the start", 246, 250, 0xFF0000, 60},
      {"star, a point", 500, 290, 0x2050FF, 8},
      {"star, centre left empty by the alternate fill", 500, 322, kSceneBackground, 2},
      {"logo, bolt", 645, 300, 0xFFFFFF, 4},
      {"logo, square beside the bolt", 610, 300, 0xE8202B, 16},
      {"logo, outside its rounded corner", 601, 251, kSceneBackground, 2},
      {"gradient circle, towards the top-left the colour", 735, 275, 0xEED0D1, 24},
      {"gradient circle, towards the bottom-right the end colour", 785, 325, 0xB5363F, 24},
  };
}

inline void expect_shape_samples(const Picture& picture, const std::vector<ColorSample>& samples) {
  for (const ColorSample& s : samples) {
    // A non-fatal check, so one run reports every wrong sample along with both colours.
    EXPECT_PRED3(close_to, picture.at(s.x, s.y), rgb_of(s.rgb), s.tolerance) << s.what << " at " << s.x << ',' << s.y;
  }
}

// Text rectangles on the lower band of the picture, white on the background.
inline constexpr ui::RectI kLeftText{20, 400, 220, 440};
inline constexpr ui::RectI kRightText{240, 400, 440, 440};
inline constexpr ui::RectI kCentredText{460, 400, 660, 440};
// Only 40 pixels wide, far too little for the twenty capital Ws drawn into it, so the text has to
// be cut off.
inline constexpr ui::RectI kNarrowText{680, 400, 720, 440};
inline constexpr ui::RectI kParagraph{20, 450, 400, 535};

inline void paint_text_scene(ui::Canvas& canvas) {
  using namespace ui;
  constexpr ColorRef white = 0x00FFFFFF;
  draw_text(canvas, FontId::Body13, white, kLeftText, "Velkar 42 ms", text_flags::kLeft);
  draw_text(canvas, FontId::Bold16, white, kRightText, "ยินดีต้อนรับกลับมา", text_flags::kRight);
  draw_text(canvas, FontId::Mono13, white, kCentredText, "12:34:56", text_flags::kCenter);
  draw_text(canvas, FontId::Body13, white, kNarrowText, "WWWWWWWWWWWWWWWWWWWW", text_flags::kLeft);
  draw_text(canvas, FontId::Small12, white, kParagraph,
            "A paragraph long enough to need a second line inside a rectangle of this width, "
            "and then a third one as well, wrapped at words.",
            text_flags::kWordBreak);
}

inline int middle(int a, int b) { return (a + b) / 2; }

// `ground` is what lies under the text: the scene's background, unless the shapes
// were left out.
inline void expect_text_scene(const Picture& picture, Rgb ground = rgb_of(kSceneBackground)) {
  const ui::RectI left = picture.ink(kLeftText, ground);
  // Fatal, because an empty ink box is inside out and the alignment checks below would then fail
  // with misleading messages.
  ASSERT_GT(left.right, left.left) << "no text drawn";
  EXPECT_LE(left.left, kLeftText.left + 3) << "left aligned";
  EXPECT_NEAR(middle(left.top, left.bottom), middle(kLeftText.top, kLeftText.bottom), 4) << "centred vertically";

  const ui::RectI right = picture.ink(kRightText, ground);
  ASSERT_GT(right.right, right.left) << "no Thai text drawn";
  EXPECT_GE(right.right, kRightText.right - 4) << "right aligned";
  // Thai marks above the letters shift the middle of the ink, so this allows more than the Latin
  // line does.
  EXPECT_NEAR(middle(right.top, right.bottom), middle(kRightText.top, kRightText.bottom), 6);

  const ui::RectI centred = picture.ink(kCentredText, ground);
  ASSERT_GT(centred.right, centred.left);
  EXPECT_NEAR(middle(centred.left, centred.right), middle(kCentredText.left, kCentredText.right), 4) << "centred";

  // Searches 60 pixels further right, and 5 above and below, so that spilled glyphs are seen.
  // Limited to kNarrowText itself, the search could never find ink past the right edge and the
  // clipping check would always pass.
  const ui::RectI narrow = picture.ink({kNarrowText.left, 395, kNarrowText.right + 60, 445}, ground);
  EXPECT_GE(narrow.left, kNarrowText.left);
  EXPECT_LE(narrow.right, kNarrowText.right) << "clipped to its rectangle";

  const ui::RectI paragraph = picture.ink(kParagraph, ground);
  EXPECT_LE(paragraph.top, kParagraph.top + 6) << "a paragraph starts at the top";
  // At this font size one line of ink is less than 24 pixels high, so reaching that height takes
  // at least two lines.
  EXPECT_GE(paragraph.bottom - paragraph.top, 2 * 12) << "wrapped onto more than one line";
  EXPECT_LE(paragraph.right, kParagraph.right);
}

}  // namespace velkar::test
