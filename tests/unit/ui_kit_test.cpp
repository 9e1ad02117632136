/*
 * Checks what the drawing helpers send to a canvas by running them on a RecordingCanvas and
 * comparing the recorded calls. gtest builds a new fixture, and with it an empty canvas, for each
 * test, but a loop over cases has to clear the canvas itself. calls() is compared where the order
 * across kinds of call matters, calls_of where one kind is enough. The toggle and the caption
 * buttons take logical positions and a DPI and scale them; the other helpers tested here are given
 * canvas coordinates.
 */
#include "ui/kit.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <vector>

#include "support/recording_canvas.hpp"

namespace velkar::test {
namespace {

class Kit : public ::testing::Test {
 protected:
  // Compares with a tolerance of a thousandth, because the points come from float products. The
  // size check has to come first: it leaves this function on a mismatch, so the loop never reads
  // past the shorter list. The calling test carries on.
  static void expect_points_near(const std::vector<PointF>& actual, const std::vector<PointF>& expected) {
    ASSERT_EQ(actual.size(), expected.size()) << ::testing::PrintToString(actual);
    for (std::size_t i = 0; i < actual.size(); ++i) {
      EXPECT_NEAR(actual[i].x, expected[i].x, 1e-3) << "point " << i;
      EXPECT_NEAR(actual[i].y, expected[i].y, 1e-3) << "point " << i;
    }
  }

  RecordingCanvas canvas;
};

TEST_F(Kit, PanelsSkipSlivers_ClampTheRadius_AndKeepFillAndBorder) {
  struct Case {
    const char* name;
    float w, h, r;
    std::optional<float> drawn_radius;  // none: nothing drawn
  };
  // The radius is held to half the shorter side and then to at least 0.5, and the lower limit
  // wins. A 16 by 40 panel asked for 30 gets 8; a 0.6 wide panel has a half side of 0.3 and still
  // gets 0.5. Sides of 0.5 or less draw nothing.
  const Case cases[] = {
      {"width 0.5", 0.5f, 40, 4, std::nullopt},
      {"height 0.5", 40, 0.5f, 4, std::nullopt},
      {"negative width", -10, 40, 4, std::nullopt},
      {"just over 0.5", 0.6f, 40, 4, 0.5f},
      {"radius kept", 100, 40, 12, 12},
      {"radius over half the height", 100, 40, 30, 20},
      {"radius over half the width", 16, 40, 30, 8},
      {"radius below 0.5", 100, 40, 0.2f, 0.5f},
      {"zero radius", 100, 40, 0, 0.5f},
  };
  const Border border{0x5AFFB4B4, 1};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    canvas.clear();
    // Without a fill the border must still reach the canvas, so a missing fill is passed on as
    // missing and not as a colour.
    fill_panel(canvas, 3, 4, c.w, c.h, c.r, std::nullopt, border);
    // Both helpers follow the same size and radius rules, which is why one expected radius serves
    // both.
    fill_gradient_panel(canvas, 3, 4, c.w, c.h, c.r, 0xFF010203, 0xFF040506, GradientMode::Vertical, border);
    if (!c.drawn_radius) {
      EXPECT_TRUE(canvas.calls().empty()) << ::testing::PrintToString(canvas.calls());
      continue;
    }
    EXPECT_EQ(canvas.calls_of<RoundRectCall>(),
              (std::vector{RoundRectCall{3, 4, c.w, c.h, *c.drawn_radius, std::nullopt, border}}));
    EXPECT_EQ(canvas.calls_of<GradientRoundRectCall>(),
              (std::vector{GradientRoundRectCall{3, 4, c.w, c.h, *c.drawn_radius, 0xFF010203, 0xFF040506,
                                                 GradientMode::Vertical, border}}));
  }
}

TEST_F(Kit, PolylinesNeedTwoPoints) {
  const std::vector<PointF> points{{1, 2}, {3, 4}, {5, 6}};
  // A line through no point or one point is dropped before it reaches the canvas.
  for (std::size_t n : {0u, 1u}) draw_polyline(canvas, std::span(points).first(n), 0xFF112233, 2);
  EXPECT_TRUE(canvas.calls().empty());
  draw_polyline(canvas, std::span(points).first(2), 0xFF112233, 2);
  EXPECT_EQ(canvas.calls_of<PolylineCall>(), (std::vector{PolylineCall{{{1, 2}, {3, 4}}, 0xFF112233, 2}}));
}

TEST_F(Kit, CirclesArcsAndLinesBecomeBoundingBoxesAndTwoPointPolylines) {
  fill_circle(canvas, 50, 60, 10, 0xFF000001);
  stroke_circle(canvas, 50, 60, 10, 0xFF000002, 3);
  fill_gradient_circle(canvas, 50, 60, 10, 0xFFE50914);
  draw_line(canvas, 1, 2, 3, 4, 0xFF000003, 1.5f);
  // Centre (50, 60) and radius 10 become a box at (40, 50) with sides of 20. The gradient circle
  // is given one colour, and the darker end colour comes from the helper.
  const std::vector<CanvasCall> expected{
      EllipseCall{40, 50, 20, 20, 0xFF000001},
      StrokeEllipseCall{40, 50, 20, 20, 0xFF000002, 3},
      GradientEllipseCall{40, 50, 20, 20, 0xFFE50914, 0xFFA50A14, GradientMode::ForwardDiagonal},
      PolylineCall{{{1, 2}, {3, 4}}, 0xFF000003, 1.5f},
  };
  EXPECT_EQ(canvas.calls(), expected);
}

TEST_F(Kit, PowerIconIsAnOpenArcAndAStem) {
  draw_power_icon(canvas, 100, 100, 20, 0xFFFFFFFF, 4);
  ASSERT_EQ(canvas.calls().size(), 2u);
  // The arc starts at -52 degrees and sweeps 284, so it ends at 232. The open 76 degrees are
  // centred on 270, the top of the circle, where the stem passes through.
  EXPECT_EQ(canvas.calls()[0], (CanvasCall{ArcCall{80, 80, 40, 40, -52, 284, 0xFFFFFFFF, 4}}));
  const auto stem = canvas.calls_of<PolylineCall>();
  ASSERT_EQ(stem.size(), 1u);
  // With radius 20 the stem runs from 1.18 radii above the centre, 100 - 23.6, to 0.12 radii above
  // it, 100 - 2.4.
  expect_points_near(stem[0].points, {{100, 76.4f}, {100, 97.6f}});
}

TEST_F(Kit, LogoIsAGradientSquareAndALightningBolt) {
  draw_logo(canvas, 10, 20, 50);
  ASSERT_EQ(canvas.calls().size(), 2u);
  const auto square = canvas.calls_of<GradientRoundRectCall>();
  ASSERT_EQ(square.size(), 1u);
  // The radius, 0.26 of the side, is checked with a float tolerance here. The exact comparison
  // below then reuses the recorded value, so that rounding in it cannot fail the whole call.
  EXPECT_FLOAT_EQ(square[0].r, 13);
  EXPECT_EQ(square[0], (GradientRoundRectCall{10, 20, 50, 50, square[0].r, 0xFFFF2A36, 0xFFB20812,
                                              GradientMode::ForwardDiagonal, Border{0x5AFFB4B4, 1}}));
  const auto bolt = canvas.calls_of<PolygonCall>();
  ASSERT_EQ(bolt.size(), 1u);
  EXPECT_EQ(bolt[0].color, 0xFFFFFFFFu);
  // The points scale with the side: the first is 10 + 0.56 * 50 = 38 across and 20 + 0.16 * 50 =
  // 28 down.
  expect_points_near(bolt[0].points, {{38, 28}, {23.5f, 47}, {34.5f, 47}, {31, 62}, {46.5f, 43}, {35.5f, 43}});
}

TEST_F(Kit, CheckMarkThroughThreePoints) {
  draw_check(canvas, 0, 0, 100, 0xFF00FF00, 2);
  const auto check = canvas.calls_of<PolylineCall>();
  ASSERT_EQ(check.size(), 1u);
  // A size of 100 at the origin makes each coordinate read as a percentage of the size.
  expect_points_near(check[0].points, {{18, 52}, {42, 76}, {84, 26}});
}

TEST_F(Kit, SignalBarsRiseAndLightTheFirstLevelBars) {
  constexpr Argb on = 0xFF00FF00;
  constexpr Argb off = 0xFF303030;
  struct Case {
    int level;
    float w;
    std::array<Argb, 4> colors;
    float bar;
    float radius;
  };
  // Three gaps of 2 are taken off the width and the rest is split in four: (26 - 6) / 4 = 5. The
  // radius is 1.5 unless half the bar is less.
  const Case cases[] = {
      {0, 26, {off, off, off, off}, 5, 1.5f},
      {4, 26, {on, on, on, on}, 5, 1.5f},
      {2, 26, {on, on, off, off}, 5, 1.5f},
      {1, 8, {on, off, off, off}, 2, 1},  // (8 - 6) / 4 is raised to 2, the radius clamped to 1
  };
  // Bar heights for a total of 20: 32, 54, 76 and 98 percent of it. They do not depend on the
  // width, so both widths share them.
  const float heights[] = {6.4f, 10.8f, 15.2f, 19.6f};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    canvas.clear();
    draw_signal_bars(canvas, 100, 50, c.w, 20, c.level, on, off);
    const auto bars = canvas.calls_of<RoundRectCall>();
    ASSERT_EQ(bars.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(bars[i].fill, c.colors[i]) << "bar " << i;
      // Each bar starts one bar and one gap after the last: 100, 107, 114 and 121 for bars of 5.
      EXPECT_FLOAT_EQ(bars[i].x, 100 + (c.bar + 2) * static_cast<float>(i));
      EXPECT_FLOAT_EQ(bars[i].w, c.bar);
      EXPECT_NEAR(bars[i].h, heights[i], 1e-4);
      EXPECT_NEAR(bars[i].y + bars[i].h, 70, 1e-4) << "bars stand on the bottom edge";
      EXPECT_FLOAT_EQ(bars[i].r, c.radius);
      EXPECT_FALSE(bars[i].border);
    }
  }
}

TEST_F(Kit, ToggleTrackAndKnobFollowTheStateAndTheDpi) {
  struct Case {
    bool on;
    int dpi;
    RoundRectCall track;
    EllipseCall knob;
  };
  const RectI logical{700, 100, 744, 124};
  // The knob keeps 4 pixels from the track: 24 - 2 * 4 = 16 wide, at 700 + 4 when off and 744 - 4
  // - 16 = 724 when on. At 144 DPI everything is 1.5 times that, and 72 DPI is drawn like 96.
  const Case cases[] = {
      {false, 96, {700, 100, 44, 24, 12, 0xFF2C2C3A, {}}, {704, 104, 16, 16, 0xFFF8F8FC}},
      {true, 96, {700, 100, 44, 24, 12, 0xFFE50914, {}}, {724, 104, 16, 16, 0xFFF8F8FC}},
      {true, 144, {1050, 150, 66, 36, 18, 0xFFE50914, {}}, {1086, 156, 24, 24, 0xFFF8F8FC}},
      {false, 72, {700, 100, 44, 24, 12, 0xFF2C2C3A, {}}, {704, 104, 16, 16, 0xFFF8F8FC}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "on " << c.on << " dpi " << c.dpi);
    canvas.clear();
    draw_toggle(canvas, logical, c.on, c.dpi);
    EXPECT_EQ(canvas.calls(), (std::vector<CanvasCall>{c.track, c.knob}));
  }
}

TEST_F(Kit, CaptionButtonsLightUpOnlyUnderTheMouse) {
  constexpr Argb glyph = 0xFFA0A2B2;
  constexpr Argb lit = 0xFFF8F8FC;
  struct Case {
    LogicalPoint mouse;
    std::vector<RoundRectCall> boxes;
    Argb minimise;
    Argb close;
  };
  const RoundRectCall minimise_box{740, 8, 34, 30, 7, 0xFF22222E, {}};
  const RoundRectCall close_box{778, 8, 34, 30, 7, 0xFFE50914, {}};
  // Both edges of a box count as inside, as for clicks: 774 still lights the minimise box, while
  // 777 lies in the gap before the close box. An unlit button has no box at all, just its glyph.
  const Case cases[] = {
      {{}, {}, glyph, glyph},
      {{740, 8}, {minimise_box}, lit, glyph},
      {{774, 38}, {minimise_box}, lit, glyph},
      {{777, 20}, {}, glyph, glyph},
      {{778, 20}, {close_box}, glyph, lit},
      {{812, 38}, {close_box}, glyph, lit},
      {{813, 20}, {}, glyph, glyph},
      {{790, 39}, {}, glyph, glyph},
      {{790, 7}, {}, glyph, glyph},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mouse " << c.mouse.x << ',' << c.mouse.y);
    canvas.clear();
    draw_caption_buttons(canvas, 96, c.mouse);
    EXPECT_EQ(canvas.calls_of<RoundRectCall>(), c.boxes);
    const std::vector<PolylineCall> glyphs{
        {{{751, 24}, {763, 24}}, c.minimise, 2},
        {{{790, 18}, {800, 28}}, c.close, 2},
        {{{800, 18}, {790, 28}}, c.close, 2},
    };
    EXPECT_EQ(canvas.calls_of<PolylineCall>(), glyphs);
  }
}

TEST_F(Kit, CaptionButtonsAt144DpiScaleBoxesGlyphsAndPens) {
  // The mouse stays in logical pixels at every DPI; x 800 lies in the close box's 778 to 812
  // before scaling.
  draw_caption_buttons(canvas, 144, {800, 20});
  // The lit box has to come before the glyphs, or it would cover the cross. Positions, radius and
  // pen widths all grow by 1.5: 778 becomes 1167, 7 becomes 10.5 and 2 becomes 3.
  const std::vector<CanvasCall> expected{
      RoundRectCall{1167, 12, 51, 45, 10.5f, 0xFFE50914, {}},
      PolylineCall{{{1126.5f, 36}, {1144.5f, 36}}, 0xFFA0A2B2, 3},
      PolylineCall{{{1185, 27}, {1200, 42}}, 0xFFF8F8FC, 3},
      PolylineCall{{{1200, 27}, {1185, 42}}, 0xFFF8F8FC, 3},
  };
  EXPECT_EQ(canvas.calls(), expected);
}

TEST_F(Kit, BackgroundGradientStartsAtTheOrigin) {
  fill_gradient_rect(canvas, 820, 540, 0xFF0B0B12, 0xFF15151F, GradientMode::Vertical);
  EXPECT_EQ(canvas.calls(),
            (std::vector<CanvasCall>{GradientRectCall{0, 0, 820, 540, 0xFF0B0B12, 0xFF15151F, GradientMode::Vertical}}));
}

}  // namespace
}  // namespace velkar::test
