// The nodes page's picture: latency looks, rows, labels and notices.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/recording_canvas.hpp"
#include "ui/pages/latency_bars.hpp"
#include "ui/pages/pages.hpp"
#include "ui/palette.hpp"

namespace velkar::ui {
namespace {

using test::RecordingCanvas;
using test::RoundRectCall;
using test::TextCall;

// Builds a ranked "eu" node whose name follows from its id, so tests can look for "Node a".
// Leaving out the measurement keeps it empty, which is different from a measured 0.
NodeRank node(std::string id, std::uint32_t estimate, std::optional<float> measured = std::nullopt) {
  NodeRank rank;
  rank.node.id = id;
  rank.node.name = "Node " + id;
  rank.node.region = "eu";
  rank.node.country = "DE";
  rank.node.estimated_game_ms = estimate;
  rank.local_rtt_ms = measured;
  return rank;
}

TEST(LatencyBars, MeasuredFigureFirstThenTheEstimate) {
  // Level 4 ends just below 210 ms and level 3 just below 260. From 260 on the bars turn red while
  // the figure stays amber, so bar and text colour are checked apart. Measured values are compared
  // unrounded: 259.9 is still level 3.
  struct Case {
    std::uint32_t estimate;
    std::optional<float> measured;
    float ms;
    int level;
    Argb bar;
    ColorRef text;
  } cases[] = {
      {209, std::nullopt, 209, 4, 0xFF22C55E, kGreen},  {210, std::nullopt, 210, 3, 0xFFF59E0B, kAmber},
      {259, std::nullopt, 259, 3, 0xFFF59E0B, kAmber},  {260, std::nullopt, 260, 2, 0xFFFF2A36, kAmber},
      {300, 209.0f, 209, 4, 0xFF22C55E, kGreen},        {100, 210.0f, 210, 3, 0xFFF59E0B, kAmber},
      {100, 259.9f, 259.9f, 3, 0xFFF59E0B, kAmber},     {100, 260.0f, 260, 2, 0xFFFF2A36, kAmber},
      {300, 0.0f, 0, 4, 0xFF22C55E, kGreen},  // a measured 0 ms is a measurement too
  };
  for (const Case& c : cases) {
    // The measurement wins in both directions: an estimate of 300 with a measured 209 is green,
    // and one of 100 with a measured 260 drops to level 2.
    const LatencyBars bars = latency_bars(node("n", c.estimate, c.measured));
    const std::string name =
        std::to_string(c.estimate) + (c.measured ? " measured " + std::to_string(*c.measured) : "");
    EXPECT_FLOAT_EQ(bars.ms, c.ms) << name;
    EXPECT_EQ(bars.level, c.level) << name;
    EXPECT_EQ(bars.bar, c.bar) << name;
    EXPECT_EQ(bars.text, c.text) << name;
  }
}

struct NodesScreen {
  WindowState state;
  PageView view;
  RecordingCanvas canvas;

  NodesScreen() { state.page = Page::Nodes; }
  // Clears the canvas first, so a test can change the state, paint again and see only the second
  // picture.
  void paint() {
    canvas.clear();
    // The painter is made anew for each paint because it takes the DPI from the state at that
    // moment.
    LogicalPainter p(canvas, state.dpi, 820, 540);
    paint_nodes_page_shapes(p, state, view);
    paint_nodes_page_texts(p, state, view);
  }
  // Finds the first text that matches exactly, or nothing. Tests use the empty result to show that
  // a text was not drawn.
  std::optional<TextCall> text(std::string_view t) const {
    for (const TextCall& c : canvas.calls_of<TextCall>()) {
      if (c.text == t) return c;
    }
    return std::nullopt;
  }
  // Row panels: 562 wide, radius 11.
  std::vector<RoundRectCall> rows() const {
    std::vector<RoundRectCall> out;
    for (const RoundRectCall& c : canvas.calls_of<RoundRectCall>()) {
      // The canvas records no names, so a row is known only by its size. A change to the row's
      // width or radius has to be made here too, or rows() comes back empty.
      if (c.w == 562 && c.r == 11) out.push_back(c);
    }
    return out;
  }
  // The lit bars' colours, one per bar drawn lit.
  std::vector<Argb> lit_bars() const {
    std::vector<Argb> out;
    for (const RoundRectCall& c : canvas.calls_of<RoundRectCall>()) {
      // Keeps the panels in the strip where the signal bars stand, minus those in the unlit
      // colour. The fill is tested before it is read, since a panel may have only a border.
      if (c.x >= 656 && c.x < 676 && c.fill && *c.fill != 0x46787C8C) out.push_back(*c.fill);
    }
    return out;
  }
};

TEST(NodesPagePainter, FiveRowsAtMostEachWithItsLatencyLook) {
  NodesScreen page;
  // All seven share an estimate of 260 ms, so the rows without a measurement show two lit bars
  // each.
  for (int i = 0; i < 7; ++i) page.view.ranking.push_back(node("n" + std::to_string(i), 260));
  page.view.ranking[0].local_rtt_ms = 209.4f;
  page.view.ranking[1].local_rtt_ms = 210.0f;
  page.paint();
  const auto rows = page.rows();
  ASSERT_EQ(rows.size(), 5u);
  // Rows are 66 apart, which puts the fifth at 186 + 264 = 450.
  EXPECT_EQ(rows[4].y, 186 + 66 * 4);
  // Row 0 at 209.4 ms lights four bars, row 1 at 210 lights three, and the three rows left light
  // two each: 13 in all.
  EXPECT_EQ(page.lit_bars().size(), 4u + 3u + 2u * 3u);
  EXPECT_EQ(page.lit_bars().back(), 0xFFFF2A36u);
  // The figure is shown without decimals, so 209.4 reads 209.
  const auto first = page.text("~209 ms");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->color, kGreen);
  EXPECT_EQ(first->rect, (RectI{680, 200, 750, 228}));
  EXPECT_EQ(first->flags, text_flags::kRight);
  EXPECT_TRUE(page.text("~210 ms"));
  // The sixth node of the ranking gets no row.
  EXPECT_FALSE(page.text("Node n5"));
  EXPECT_FALSE(page.text("ยังไม่มีรายชื่อโหนดในโซนนี้ (กรุณาเข้าสู่ระบบเพื่อซิงก์รายชื่อเซิร์ฟเวอร์)"));
}

TEST(NodesPagePainter, RowTextsFallBackAndMarkTheRecommendedNode) {
  NodesScreen page;
  NodeRank rank = node("a", 150);
  // An empty country is drawn as "SG".
  rank.node.country = "";
  rank.node.recommended = true;
  rank.node.active_peers = 12;
  rank.node.max_peers = 200;
  page.view.ranking = {rank};
  page.paint();
  EXPECT_TRUE(page.text("SG"));
  EXPECT_TRUE(page.text("Node a  ★ แนะนำ"));
  EXPECT_TRUE(page.text("ผู้เล่นใช้งาน 12/200 คน • โซน eu"));
}

TEST(NodesPagePainter, SelectionLooksOfAutoAndOfARow) {
  NodesScreen page;
  page.view.ranking = {node("a", 100), node("b", 100)};
  page.paint();
  auto autos = page.canvas.calls_of<test::GradientRoundRectCall>();
  // The automatic card is the only gradient panel on the page, which is how it is told apart from
  // the rows.
  ASSERT_EQ(autos.size(), 1u);
  EXPECT_EQ(autos[0].c1, 0xFF240F14u);
  EXPECT_EQ(page.rows()[0].fill, 0xFF14141Du);

  // Selecting a row has to take the highlight off the automatic card, so the card is read again
  // after the second paint.
  page.state.selected_node = "b";
  page.state.mouse = {500, 200};  // over row a
  page.paint();
  autos = page.canvas.calls_of<test::GradientRoundRectCall>();
  EXPECT_EQ(autos[0].c1, 0xFF14141Du);
  EXPECT_EQ(autos[0].border->color, 0xFF262634u);
  const auto rows = page.rows();
  EXPECT_EQ(rows[0].fill, 0xFF1B1B26u) << "hovered";
  EXPECT_EQ(rows[1].fill, 0xFF1E1015u);
  // The selection shows in the border as well as the fill, so it stays distinct from the hover
  // look of row a.
  EXPECT_EQ(rows[1].border, (Border{0xFFE50914, 1.3f}));
  // The tick sits on the selected row only.
  const auto discs = page.canvas.calls_of<test::EllipseCall>();
  // Discs are counted by the accent colour, because other ellipses on the page must not count as
  // ticks.
  EXPECT_EQ(std::ranges::count(discs, 0xFFE50914u, &test::EllipseCall::color), 1);
}

TEST(NodesPagePainter, LabelsFollowLoadingBestNodeEmptyListAndConnection) {
  NodesScreen page;
  // First picture: nothing is loading, no best node is known, the list is empty and there is no
  // connection. The second paint below changes all of these except the list.
  page.paint();
  EXPECT_TRUE(page.text("วัดปิงใหม่"));
  EXPECT_TRUE(page.text("ระบบวัดค่าปิงจริงจากเน็ตของคุณแล้วเลือกโหนดที่เสถียรที่สุดให้อัตโนมัติ"));
  const auto hint = page.text("ยังไม่มีรายชื่อโหนดในโซนนี้ (กรุณาเข้าสู่ระบบเพื่อซิงก์รายชื่อเซิร์ฟเวอร์)");
  ASSERT_TRUE(hint);
  EXPECT_EQ(hint->color, kDim);
  EXPECT_FALSE(page.text("กำลังเชื่อมต่ออยู่ — กรุณาตัดการเชื่อมต่อก่อนหากต้องการเปลี่ยนโหนด"));

  page.view.account_loading = true;
  // A known best node swaps the general description for one that ends in the view's auto_label.
  page.view.best_node = "b";
  page.view.auto_label = "Auto: Node b (~183 ms)";
  page.view.connection_exists = true;
  page.paint();
  EXPECT_TRUE(page.text("กำลังวัดปิง..."));
  EXPECT_FALSE(page.text("วัดปิงใหม่"));
  EXPECT_TRUE(page.text("ระบบเลือกโหนดที่เร็วที่สุดให้ทันที • Auto: Node b (~183 ms)"));
  const auto notice = page.text("กำลังเชื่อมต่ออยู่ — กรุณาตัดการเชื่อมต่อก่อนหากต้องการเปลี่ยนโหนด");
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->color, kAmber);
}

TEST(NodesPagePainter, TheSelectedRegionButtonIsLitUsWheneverNotExactlyEu) {
  // The comparison is case sensitive: "EU" in capitals lights the US button.
  for (const char* region : {"eu", "us", "EU"}) {
    NodesScreen page;
    page.state.selected_region = region;
    page.paint();
    const bool eu = std::string_view(region) == "eu";
    EXPECT_EQ(page.text("EU Luxembourg")->color, eu ? kWhite : kGrey) << region;
    EXPECT_EQ(page.text("US-East Virginia")->color, eu ? kGrey : kWhite) << region;
  }
}

}  // namespace
}  // namespace velkar::ui
