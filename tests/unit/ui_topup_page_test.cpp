// The top-up page's picture: the QR modules, the balance card, packs and order.
#include <gtest/gtest.h>

#include <map>

#include "support/recording_canvas.hpp"
#include "ui/pages/pages.hpp"
#include "ui/pages/qr_plate.hpp"
#include "ui/palette.hpp"
#include "ui/window_controller.hpp"

namespace velkar::ui {
namespace {

using test::GradientRoundRectCall;
using test::RecordingCanvas;
using test::RectCall;
using test::RoundRectCall;
using test::TextCall;

// Dark modules are picked out of the recording by this colour alone, so it has to equal the one
// the page paints them with, and no other plain rectangle on the page may share it.
constexpr Argb kQrDark = 0xFF0C0C10;

// The square is 184 logical pixels wide and is shared by the rows plus two quiet modules on either
// side: 25 rows give 184 / 29. At 144 DPI the square is 276 device pixels. No rows give a size of
// 0, not 184 / 4.
TEST(QrPlate, ModuleSizeLeavesTwoModulesOfQuietZoneInTheSquare) {
  struct Case {
    std::size_t rows;
    int dpi;
    float module;
  } cases[] = {
      {25, 96, 184.0f / 29}, {29, 96, 184.0f / 33}, {25, 144, 276.0f / 29}, {29, 144, 276.0f / 33}, {0, 96, 0},
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(qr_module_size(c.rows, Scale(c.dpi)), c.module) << c.rows << " rows at " << c.dpi;
  }
}

TEST(QrPlate, EachRowKeepsItsOwnColumns) {
  // Three rows of different lengths; anything but "1" is light.
  const std::vector<std::string> matrix = {"1x01", "1", "011"};
  // Three rows plus four quiet modules make seven. The row count alone sets the size, however long
  // a row is.
  const float m = 184.0f / 7;
  // The square starts at 268, 198 and the first module sits two modules further in. Each is drawn
  // 0.35 wider than the pitch, so neighbours overlap slightly.
  const float left = 268 + 2 * m, top = 198 + 2 * m, size = m + 0.35f;
  // Dark columns are 0 and 3 in "1x01", 0 in "1", and 1 and 2 in "011", which makes five.
  const std::vector<QrModuleRect> expected = {
      {left, top, size},         {left + 3 * m, top, size},         {left, top + m, size},
      {left + m, top + 2 * m, size}, {left + 2 * m, top + 2 * m, size},
  };
  EXPECT_EQ(qr_dark_modules(matrix, Scale(96)), expected);

  const auto at_144 = qr_dark_modules(matrix, Scale(144));
  ASSERT_EQ(at_144.size(), 5u);
  // The square's left edge scales too: 268 times 1.5 is 402.
  EXPECT_FLOAT_EQ(at_144[0].x, 402 + 2 * 276.0f / 7) << "device pixels";
}

struct TopupScreen {
  WindowState state;
  PageView view;
  RecordingCanvas canvas;

  // Clears the canvas first, so a second paint is judged on its own. Shapes go before texts, which
  // keeps the texts on top.
  void paint() {
    canvas.clear();
    LogicalPainter p(canvas, state.dpi, 820, 540);
    paint_topup_page_shapes(p, state, view);
    paint_topup_page_texts(p, state, view);
  }
  std::optional<TextCall> text(std::string_view t) const {
    for (const TextCall& c : canvas.calls_of<TextCall>()) {
      if (c.text == t) return c;
    }
    return std::nullopt;
  }
  int count(std::string_view t) const {
    int n = 0;
    for (const TextCall& c : canvas.calls_of<TextCall>()) n += c.text == t;
    return n;
  }
  std::vector<RectCall> dark_modules() const {
    std::vector<RectCall> out;
    for (const RectCall& c : canvas.calls_of<RectCall>()) {
      if (c.color == kQrDark) out.push_back(c);
    }
    return out;
  }
  // The plate is known by its corner at 258, 188, ten pixels outside the module square, and by its
  // fill. This holds only at 96 DPI, where device and logical pixels agree.
  bool plate_drawn() const {
    for (const RoundRectCall& c : canvas.calls_of<RoundRectCall>()) {
      if (c.x == 258 && c.y == 188 && c.fill == 0xFFF8F8FCu) return true;
    }
    return false;
  }
};

// Everything but the matrix is fixed, so the amount, hours and order number looked for below come
// from here.
TopupOrderResp order(std::vector<std::string> matrix) {
  TopupOrderResp o;
  o.order_id = "ord_7f3a";
  o.pack_id = "gamer_80h";
  o.amount_thb = 59;
  o.hours = 80;
  o.qr_matrix = std::move(matrix);
  return o;
}

TEST(TopupPagePainter, TheOrderShowsItsFiguresAndItsModules) {
  TopupScreen s;
  s.view.order = order({"101", "010", "111"});
  s.paint();
  EXPECT_TRUE(s.plate_drawn());
  // Two dark modules in the first row, one in the second and three in the third.
  EXPECT_EQ(s.dark_modules().size(), 6u);
  EXPECT_TRUE(s.text("59.00 บาท"));
  EXPECT_TRUE(s.text("รับเพิ่ม +80 ชั่วโมง (ไม่มีวันหมดอายุ)"));
  EXPECT_TRUE(s.text("รหัสคำสั่งซื้อ: ord_7f3a"));
  EXPECT_FALSE(s.text("STANDARD")) << "no packs beside an order";
}

TEST(TopupPagePainter, AnOrderWithoutRowsLeavesThePlateEmpty) {
  TopupScreen s;
  s.view.order = order({});
  s.paint();
  // The plate does not depend on the matrix; it is drawn even when there are no modules to put on
  // it.
  EXPECT_TRUE(s.plate_drawn());
  EXPECT_TRUE(s.dark_modules().empty());
}

TEST(TopupPagePainter, BalanceInHoursAndMinutesOrOffline) {
  struct Case {
    // A missing balance reads as offline, while 0 is a real balance. Leftover seconds are dropped,
    // so 7559 shows as 2 hours 05 minutes, and 82 hours are not turned into days.
    std::optional<std::int64_t> secs;
    const char* text;
  } cases[] = {
      {std::nullopt, "โหมดออฟไลน์"},
      {0, "0 ชั่วโมง 00 นาที"},
      {7200 + 5 * 60 + 59, "2 ชั่วโมง 05 นาที"},
      {82 * 3600, "82 ชั่วโมง 00 นาที"},
  };
  for (const Case& c : cases) {
    TopupScreen s;
    s.view.tunnel.balance_secs = c.secs;
    s.paint();
    const auto balance = s.text(c.text);
    ASSERT_TRUE(balance) << c.text;
    EXPECT_EQ(balance->rect, (RectI{250, 96, 540, 126}));
    EXPECT_EQ(balance->font, FontId::Title20);
  }
}

TEST(TopupPagePainter, PackButtonsSayWhenAnOrderIsBeingMade) {
  TopupScreen s;
  s.paint();
  // One button for each of the three packs. A running order changes all of them, not just the one
  // that was pressed.
  EXPECT_EQ(s.count("สร้าง QR พร้อมเพย์"), 3);
  EXPECT_TRUE(s.text("ยอดนิยม"));
  s.view.topup_busy = true;
  s.paint();
  EXPECT_EQ(s.count("กำลังสร้าง QR..."), 3);
  EXPECT_EQ(s.count("สร้าง QR พร้อมเพย์"), 0);
}

TEST(TopupPagePainter, AHoveredPackTurnsRedTheOthersStayQuiet) {
  // Card outlines and pack buttons, by card: hovered first card, quiet third.
  TopupScreen s;
  s.state.mouse = {300, 300};
  s.paint();
  // Keyed by left edge. Cards are told by their top at 152 and buttons by their height of 36; each
  // button starts 16 pixels inside its card, so the cards at 234, 426 and 618 have buttons at 250,
  // 442 and 634. A flat button is not drawn with a gradient and so never gets in.
  std::map<float, GradientRoundRectCall> cards, buttons;
  for (const GradientRoundRectCall& c : s.canvas.calls_of<GradientRoundRectCall>()) {
    if (c.y == 152) cards.emplace(c.x, c);
    if (c.h == 36) buttons.emplace(c.x, c);
  }
  ASSERT_EQ(cards.size(), 3u);
  EXPECT_EQ(cards.at(234).border->color, 0xFFE50914u);
  EXPECT_EQ(cards.at(618).border->color, 0xFF262634u);
  EXPECT_EQ(cards.at(426).c1, 0xFF220F14u) << "the popular card";
  EXPECT_TRUE(buttons.contains(250)) << "hovered card's button";
  EXPECT_TRUE(buttons.contains(442)) << "popular card's button";
  EXPECT_FALSE(buttons.contains(634)) << "a quiet card's button is flat";
}

TEST(TopupPagePainter, ErrorAndNoticeShowWhenSet) {
  TopupScreen s;
  s.view.topup_error = "ไม่สามารถสร้าง QR PromptPay ได้ (ติดต่อเซิร์ฟเวอร์ไม่ได้)";
  s.paint();
  EXPECT_EQ(s.text(s.view.topup_error)->color, kRed);
  s.view.topup_error.clear();
  // The notice is checked with an order on the page, the error above without one.
  s.view.order = order({"1"});
  s.view.topup_notice = std::string(kCheckBalanceNotice);
  s.paint();
  EXPECT_EQ(s.text(kCheckBalanceNotice)->color, kGreen);
}

}  // namespace
}  // namespace velkar::ui
