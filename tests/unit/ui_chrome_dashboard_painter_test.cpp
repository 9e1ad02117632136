/*
 * Paints the signed-in window onto a recording canvas and checks the recorded shapes and texts,
 * found by their position, colour or wording. A test sets fields of state and view, calls paint()
 * and then queries the picture; nothing is updated until the next paint(). Tests that paint twice
 * rely on the second recording replacing the first, since they read the first match at a position.
 * Lookup positions are logical, while recorded sizes are in device pixels, which differ once the
 * DPI is raised. Text colours are ColorRef values, shape colours Argb with alpha in the top byte.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "support/signed_in_picture.hpp"
#include "ui/palette.hpp"

namespace velkar::ui {
namespace {

using test::ArcCall;
using test::EllipseCall;
using test::GradientEllipseCall;
using test::PolylineCall;
using test::RoundRectCall;
using test::SignedInPicture;
using test::StrokeEllipseCall;
using test::TextCall;

// Serves as both the Failback message and the expected detail, since that state shows the tunnel's
// message unchanged.
constexpr const char* kNoServerMessage = "ยังไม่เชื่อมต่อเซิร์ฟเวอร์ Velkar กรุณาตรวจสอบอินเทอร์เน็ต";

// The big button's gradient disc (radius 48 around its centre).
std::optional<GradientEllipseCall> button_disc(const SignedInPicture& s) {
  // The disc is recognised by its width, 96, and its left edge, 316 - 48 = 268, both times the
  // scale. The comparison is exact, so moving or resizing the button means changing these figures;
  // otherwise the result is empty, which reads as "spinner shown".
  for (const auto& c : s.canvas.calls_of<GradientEllipseCall>()) {
    if (c.w == 96 * s.k() && c.x == (316 - 48) * s.k()) return c;
  }
  return std::nullopt;
}

std::vector<ArcCall> spinner_arcs(const SignedInPicture& s) {
  std::vector<ArcCall> out;
  for (const ArcCall& a : s.canvas.calls_of<ArcCall>()) {
    // The 110-degree sweep is what identifies the spinner; its start angle changes with the tick
    // and cannot.
    if (a.sweep == 110) out.push_back(a);
  }
  return out;
}

// Disc and spinner exclude each other: Connecting has no disc and one arc, the other states a disc
// and no arc. The Disconnected row shows the prompt for Admin rights rather than its own message,
// because the picture is not elevated by default.
TEST(DashboardPainter, EachConnectionStateHasItsHeadlinePillAndButton) {
  struct Case {
    ConnectionState state;
    const char* message;
    const char* headline;
    const char* detail;
    const char* pill;
    ColorRef pill_text;
    Argb dot;
    std::optional<Argb> disc;  // none: the spinner instead
  } cases[] = {
      {ConnectionState::Disconnected, "พร้อมเชื่อมต่อ", "พร้อมเชื่อมต่อลดปิงเกม",
       "คลิกปุ่มสีแดงเพื่อขอสิทธิ์ Admin และเปิดอุโมงค์เกมอัตโนมัติ", "พร้อมใช้งาน", rgb(164, 166, 182), 0xFFA4A6B6,
       0xFFE50914},
      {ConnectionState::Connecting, "", "กำลังเปิดอุโมงค์ความเร็วสูง...",
       "กำลังตั้งค่าเส้นทางเฉพาะเกม ROB RUN (ใช้เวลาประมาณ 1-2 วินาที)", "กำลังเชื่อมต่อ", rgb(245, 158, 11), 0xFFF59E0B,
       std::nullopt},
      {ConnectionState::Connected, "", "เชื่อมต่อแล้ว • ปิงนิ่งพร้อมลุย",
       "เร่งความเร็วโซน EU ผ่าน Frankfurt 1 • ไมค์และเว็บวิ่งตรงปกติ", "เชื่อมต่อแล้ว", rgb(34, 197, 94), 0xFF22C55E,
       0xFFFF2A36},
      {ConnectionState::Failback, kNoServerMessage, "พบปัญหาการเชื่อมต่อ", kNoServerMessage, "สลับสำรอง",
       rgb(248, 56, 68), 0xFFF83844, 0xFFE50914},
  };
  for (const Case& c : cases) {
    SignedInPicture s;
    s.view.tunnel.state = c.state;
    s.view.tunnel.message = c.message;
    s.view.tunnel.node_label = "Frankfurt 1";
    s.paint();
    ASSERT_TRUE(s.text_at(398, 198)) << c.headline;
    EXPECT_EQ(s.text_at(398, 198)->text, c.headline);
    EXPECT_EQ(s.text_at(398, 232)->text, c.detail);
    EXPECT_EQ(s.text_at(398, 232)->flags, text_flags::kWordBreak) << "the sub-text wraps";
    auto pill = s.text_at(620, 12);
    ASSERT_TRUE(pill) << c.pill;
    EXPECT_EQ(pill->text, c.pill);
    EXPECT_EQ(pill->color, c.pill_text) << c.pill;
    auto dot = s.circles_at(611, 25);
    ASSERT_EQ(dot.size(), 1u) << c.pill;
    EXPECT_EQ(dot[0].second, c.dot) << c.pill;
    ASSERT_EQ(s.panels_at(596, 12).size(), 1u);
    // The alpha byte is masked off because the fill only has to share the dot's hue, not its
    // opacity.
    EXPECT_EQ(*s.panels_at(596, 12)[0].fill & 0x00FFFFFF, c.dot & 0x00FFFFFF) << "pill fill of the state's colour";
    auto disc = button_disc(s);
    EXPECT_EQ(disc ? std::optional<Argb>(disc->c1) : std::nullopt, c.disc) << c.pill;
    EXPECT_EQ(spinner_arcs(s).size(), c.disc ? 0u : 1u) << c.pill;
  }
}

// Missing rights come first: the prompt for Admin replaces even a message that is set. Once
// elevated, the tunnel's message is shown, and the general hint only when that message is empty.
TEST(DashboardPainter, IdleSubTextAndRightsPillFollowElevation) {
  struct Case {
    bool elevated;
    const char* message;
    const char* detail;
    const char* rights;
    ColorRef rights_color;
  } cases[] = {
      {false, "ตัดการเชื่อมต่อแล้ว", "คลิกปุ่มสีแดงเพื่อขอสิทธิ์ Admin และเปิดอุโมงค์เกมอัตโนมัติ", "ต้องการสิทธิ์ Admin (UAC)",
       kAmber},
      {true, "ตัดการเชื่อมต่อแล้ว", "ตัดการเชื่อมต่อแล้ว", "สิทธิ์ระบบ: พร้อมใช้งาน", kGreen},
      {true, "", "กดปุ่มสีแดงก่อนเข้าเกม ROB RUN เพื่อล็อกเส้นทางที่เสถียรที่สุด", "สิทธิ์ระบบ: พร้อมใช้งาน", kGreen},
  };
  for (const Case& c : cases) {
    SignedInPicture s;
    s.state.elevated = c.elevated;
    s.view.tunnel.message = c.message;
    s.paint();
    EXPECT_EQ(s.text_at(398, 232)->text, c.detail);
    auto rights = s.text_at(398, 282);
    ASSERT_TRUE(rights);
    EXPECT_EQ(rights->text, c.rights);
    EXPECT_EQ(rights->color, c.rights_color) << c.rights;
  }
}

// An empty node label falls back to "Velkar Relay". 3661 s is 1 h, 1 min and 1 s, hence 01:01:01.
TEST(DashboardPainter, ConnectedShowsZoneNodeAndTimeConnected) {
  SignedInPicture s;
  s.view.tunnel.state = ConnectionState::Connected;
  s.view.tunnel.node_label = "";
  s.view.tunnel.connected_secs = 3661;
  s.state.selected_region = "us";
  s.paint();
  EXPECT_EQ(s.text_at(398, 232)->text, "เร่งความเร็วโซน US ผ่าน Velkar Relay • ไมค์และเว็บวิ่งตรงปกติ");
  auto time = s.text_at(398, 282);
  EXPECT_EQ(time->text, "เวลาเชื่อมต่อ 01:01:01");
  EXPECT_EQ(time->color, kGreen);
}

// The colour follows the seconds, not the rounded text: 3599 s is 0.9997 h and prints as 1.0 like
// 3600 s, yet stays amber. An unknown balance is grey and offline, distinct from a known balance
// of 0, which is amber.
TEST(DashboardPainter, BalancePillAndLineTurnGreenAtOneFullHour) {
  struct Case {
    std::optional<std::int64_t> secs;
    Argb pill_fill;
    Argb pill_edge;
    const char* line;
    ColorRef line_color;
    const char* dashboard_pill;
  } cases[] = {
      {std::nullopt, 0xFF1B1B26, 0xFF262634, "โหมดออฟไลน์", kGrey, "Offline"},
      {3599, 0x26F59E0B, 0x8CF59E0B, "คงเหลือ 1.0 ชม.", kAmber, "1.0 ชม."},
      {3600, 0x2422C55E, 0x7822C55E, "คงเหลือ 1.0 ชม.", kGreen, "1.0 ชม."},
      {0, 0x26F59E0B, 0x8CF59E0B, "คงเหลือ 0.0 ชม.", kAmber, "0.0 ชม."},
      {9000, 0x2422C55E, 0x7822C55E, "คงเหลือ 2.5 ชม.", kGreen, "2.5 ชม."},
  };
  for (const Case& c : cases) {
    SignedInPicture s;
    s.view.tunnel.balance_secs = c.secs;
    s.paint();
    auto pill = s.panels_at(24, 462);
    ASSERT_EQ(pill.size(), 1u) << c.line;
    EXPECT_EQ(*pill[0].fill, c.pill_fill) << c.line;
    EXPECT_EQ(pill[0].border->color, c.pill_edge) << c.line;
    auto line = s.text_at(24, 462);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text, c.line);
    // The seconds are added to the failure text because 3599 and 3600 print the same line.
    EXPECT_EQ(line->color, c.line_color) << c.line << " at " << c.secs.value_or(-1);
    EXPECT_EQ(s.text_at(566, 282)->text, c.dashboard_pill);
  }
}

// The chart line: red polylines inside the chart box (the sidebar's bolt is red too).
std::vector<PolylineCall> chart_lines(const SignedInPicture& s) {
  std::vector<PolylineCall> out;
  for (const PolylineCall& l : s.canvas.calls_of<PolylineCall>()) {
    // The chart box starts at x = 434, which keeps out the sidebar's red shapes. The figure is not
    // scaled, so this helper works only at 96 DPI.
    if (l.color == 0xFFFF2A36 && l.points.front().x >= 434) out.push_back(l);
  }
  return out;
}

// Sample i of n sits at x = 434 + 340 * i / (n - 1), counting unanswered ones, and at y = 478 - 92
// * (ping - lo) / (hi - lo). For {50, 90, none}, lo = 42 and hi = 90: 50 is 8/48 of the way up, 90
// reaches the top at 386, and the line ends at x = 604, halfway. With fewer than two answered
// samples there is no line.
TEST(DashboardPainter, ChartPlotsAnsweredSamplesOverTheWholeHistory) {
  using History = std::vector<std::optional<std::uint32_t>>;
  struct Case {
    const char* name;
    History history;
    std::vector<PointF> points;  // logical, 96 DPI
  } cases[] = {
      {"no samples", {}, {}},
      {"one answered sample", {40}, {}},
      {"one answered among unanswered", {std::nullopt, 40, std::nullopt}, {}},
      // lo = 40 - 8 = 32, hi = 60: unanswered samples keep their places on the x axis.
      {"gaps", {std::nullopt, 40, std::nullopt, 60}, {{434 + 340.0f / 3, 478 - 92 * 8.0f / 28}, {774, 386}}},
      // lo stops at 0; hi is at least lo + 24.
      {"low pings", {3, 10}, {{434, 478 - 92 * 3.0f / 24}, {774, 478 - 92 * 10.0f / 24}}},
      {"a flat line sits a third up",
       {100, 100, 100},
       {{434, 478 - 92 / 3.0f}, {604, 478 - 92 / 3.0f}, {774, 478 - 92 / 3.0f}}},
      {"last sample unanswered", {50, 90, std::nullopt}, {{434, 478 - 92 * 8.0f / 48}, {604, 386}}},
  };
  for (const Case& c : cases) {
    SignedInPicture s;
    s.view.ping_history = c.history;
    s.paint();
    // The three grid lines are expected in each case, even without samples.
    const auto grid = std::ranges::count_if(s.canvas.calls_of<PolylineCall>(),
                                            [](const PolylineCall& l) { return l.color == 0x1CFFFFFF; });
    EXPECT_EQ(grid, 3) << c.name;
    const auto lines = chart_lines(s);
    if (c.points.empty()) {
      EXPECT_TRUE(lines.empty()) << c.name;
      const auto dots = std::ranges::count_if(s.canvas.calls_of<EllipseCall>(), [](const EllipseCall& e) {
        // Tests the centre of each ellipse, so a dot overlapping the box from outside does not
        // count.
        return e.x + e.w / 2 >= 434 && e.x + e.w / 2 <= 774 && e.y + e.h / 2 >= 386 && e.y + e.h / 2 <= 478;
      });
      EXPECT_EQ(dots, 0) << c.name << ": no end dot either";
      continue;
    }
    ASSERT_EQ(lines.size(), 1u) << c.name;
    ASSERT_EQ(lines[0].points.size(), c.points.size()) << c.name;
    for (std::size_t i = 0; i < c.points.size(); ++i) {
      EXPECT_NEAR(lines[0].points[i].x, c.points[i].x, 0.01) << c.name << " point " << i;
      EXPECT_NEAR(lines[0].points[i].y, c.points[i].y, 0.01) << c.name << " point " << i;
    }
    const PointF end = c.points.back();
    const auto dots = s.circles_at(end.x, end.y);
    // The order matters: the glow of radius 6 is painted first, so that the dot of radius 3 stays
    // visible on it.
    ASSERT_EQ(dots.size(), 2u) << c.name << ": glow and dot on the last point";
    EXPECT_EQ(dots[0], (std::pair<float, Argb>{6, 0x46FF2A36}));
    EXPECT_EQ(dots[1], (std::pair<float, Argb>{3, 0xFFF8F8FC}));
  }
}

// With "auto" the ranked label is used only when best_node is set; otherwise a fixed text appears,
// whatever auto_label holds. A chosen node is looked up by id in view.nodes, and an id that is not
// listed, such as "gone-9", is shown as it is.
TEST(DashboardPainter, NodeRowNamesTheChosenNode) {
  struct Case {
    const char* selected;
    std::optional<std::string> best_node;
    const char* auto_label;
    const char* row;
  } cases[] = {
      {"auto", "eu-1", "Auto: Frankfurt 1 (~23 ms)", "Auto: Frankfurt 1 (~23 ms)  ›"},
      {"auto", std::nullopt, "Auto (เลือกโหนดเร็วสุด)", "โหนด: Auto (เลือกเร็วสุด)  ›"},
      // Listed, though not ranked for this region.
      {"us-1", "eu-1", "Auto: Frankfurt 1 (~23 ms)", "โหนด: Ashburn 1  ›"},
      {"gone-9", std::nullopt, "Auto (เลือกโหนดเร็วสุด)", "โหนด: gone-9  ›"},
  };
  for (const Case& c : cases) {
    SignedInPicture s;
    s.view.nodes = {RelayNodeInfo{.id = "eu-1", .name = "Frankfurt 1", .region = "eu"},
                    RelayNodeInfo{.id = "us-1", .name = "Ashburn 1", .region = "us"}};
    s.state.selected_node = c.selected;
    s.view.best_node = c.best_node;
    s.view.auto_label = c.auto_label;
    s.paint();
    auto row = s.text_at(578, 122);
    ASSERT_TRUE(row) << c.row;
    EXPECT_EQ(row->text, c.row);
  }
}

TEST(DashboardPainter, RegionButtonsMarkTheSelectedRegion) {
  struct Case {
    const char* region;
    bool eu_selected;
  } cases[] = {{"eu", true}, {"us", false}, {"EU", false}};  // EU counts only when exactly "eu"
  for (const Case& c : cases) {
    SignedInPicture s;
    s.state.selected_region = c.region;
    s.paint();
    // One of the two buttons is lit in each case: a region other than exactly "eu" lights US.
    const Argb on = 0x2AE50914, off = 0xFF1B1B26;
    EXPECT_EQ(*s.panels_at(568, 82).at(0).fill, c.eu_selected ? on : off) << c.region;
    EXPECT_EQ(*s.panels_at(682, 82).at(0).fill, c.eu_selected ? off : on) << c.region;
    EXPECT_EQ(s.text("EU ยุโรป")->color, c.eu_selected ? kWhite : kGrey) << c.region;
    EXPECT_EQ(s.text("US อเมริกา")->color, c.eu_selected ? kGrey : kWhite) << c.region;
  }
}

// Edges are inclusive: x = 378 lights the button and 379 does not. The hit area is a rectangle,
// not the disc, since its corner (254, 194) lies 62 across and 58 up from the centre, beyond even
// the lit halo's radius of 58.
TEST(DashboardPainter, HoverLightsTheButtonAndTheNodeRowWithinTheirEdges) {
  struct Case {
    LogicalPoint mouse;
    bool button;
    bool node_row;
  } cases[] = {
      {{-1, -1}, false, false}, {{254, 194}, true, false}, {{378, 318}, true, false},
      {{379, 252}, false, false}, {{568, 122}, false, true}, {{782, 148}, false, true},
      {{700, 149}, false, false},  // clickable, but the row's look ends a pixel earlier
  };
  for (const Case& c : cases) {
    SignedInPicture s;
    s.state.mouse = c.mouse;
    s.paint();
    const auto halo = s.circles_at(316, 252).at(0);
    EXPECT_EQ(halo, c.button ? (std::pair<float, Argb>{58, 0x26E50914}) : (std::pair<float, Argb>{55, 0x14E50914}))
        << c.mouse.x << ',' << c.mouse.y;
    EXPECT_EQ(button_disc(s)->c1, c.button ? 0xFFFF3A44 : 0xFFE50914) << c.mouse.x << ',' << c.mouse.y;
    EXPECT_EQ(*s.panels_at(568, 122).at(0).fill, c.node_row ? 0xFF242432 : 0xFF1B1B26) << c.mouse.x << ',' << c.mouse.y;
  }
}

// The figures fit two cycles. The halo is 60 + 1.5 * |tick mod 8 - 4|, so tick 9 gives 60 + 4.5 =
// 64.5. The spinner starts at 28 * tick mod 360 degrees, so tick 13 gives 364 - 360 = 4.
TEST(DashboardPainter, ConnectedHaloPulsesAndSpinnerTurnsWithTheTick) {
  struct Case {
    std::uint32_t tick;
    float halo;
    float spinner_start;
  } cases[] = {{0, 66, 0}, {4, 60, 112}, {6, 63, 168}, {9, 64.5f, 252}, {13, 61.5f, 4}};
  for (const Case& c : cases) {
    SignedInPicture s;
    s.state.tick = c.tick;
    s.view.tunnel.state = ConnectionState::Connected;
    s.paint();
    EXPECT_EQ(s.circles_at(316, 252).at(0), (std::pair<float, Argb>{c.halo, 0x1EE50914})) << "tick " << c.tick;
    s.view.tunnel.state = ConnectionState::Connecting;
    s.paint();
    ASSERT_EQ(spinner_arcs(s).size(), 1u);
    EXPECT_EQ(spinner_arcs(s)[0].start, c.spinner_start) << "tick " << c.tick;
  }
}

// The game's own ping wins over last_rtt_ms; the fallback is marked with "~" and a different
// caption. An average of 0 means there is none yet, so the caption leaves it out.
TEST(DashboardPainter, LiveFiguresPreferTheGamesOwnPing) {
  struct Case {
    std::optional<std::uint32_t> game_ping;
    std::optional<std::uint32_t> last_rtt;
    float avg;
    const char* value;
    const char* caption;
  } cases[] = {
      {87, 90, 91.4f, "87 ms", "PING ล่าสุด • เฉลี่ย 91 ms"},
      {87, std::nullopt, 0, "87 ms", "PING ล่าสุดจากเกม"},
      {std::nullopt, 90, 91.4f, "~90 ms", "PING ไปยังเซิร์ฟเวอร์เกม"},
      {std::nullopt, std::nullopt, 0, "-- ms", "กำลังวัดปิงไปยังเซิร์ฟเวอร์เกม"},
  };
  for (const Case& c : cases) {
    SignedInPicture s;
    s.view.tunnel.game_ping_ms = c.game_ping;
    s.view.ping.last_rtt_ms = c.last_rtt;
    s.view.ping.avg_ms = c.avg;
    s.paint();
    EXPECT_EQ(s.text_at(260, 382)->text, c.value);
    EXPECT_EQ(s.text_at(260, 412)->text, c.caption);
  }
}

// The first row has jitter and loss set, but an average of 0 keeps both hidden. Otherwise values
// are rounded, 2.26 to 2.3 and 12.6 to 13%, and loss is green at 0 and red at 13%.
TEST(DashboardPainter, JitterAndLossWaitForAnAverage) {
  struct Case {
    float avg, jitter, loss;
    const char* jitter_text;
    const char* loss_text;
    ColorRef loss_color;
  } cases[] = {
      {0, 3, 50, "-- ms", "--%", kGrey},
      {40, 2.26f, 0, "2.3 ms", "0%", kGreen},
      {40, 0, 12.6f, "0.0 ms", "13%", kRed},
  };
  for (const Case& c : cases) {
    SignedInPicture s;
    s.view.ping.avg_ms = c.avg;
    s.view.ping.jitter_ms = c.jitter;
    s.view.ping.loss_pct = c.loss;
    s.paint();
    EXPECT_EQ(s.text_at(256, 446)->text, c.jitter_text);
    auto loss = s.text_at(342, 446);
    EXPECT_EQ(loss->text, c.loss_text);
    EXPECT_EQ(loss->color, c.loss_color) << c.loss_text;
  }
}

// A game_server that is set is enough to switch the text and colour; the address itself is not
// part of this line.
TEST(DashboardPainter, GameStatusFollowsTheLogWatcher) {
  SignedInPicture s;
  s.paint();
  EXPECT_EQ(s.text_at(530, 352)->text, "สถานะเกม: รอเปิด ROB RUN");
  EXPECT_EQ(s.text_at(530, 352)->color, kDim);
  s.view.tunnel.game_server = "203.0.113.7 (relay)";
  s.paint();
  EXPECT_EQ(s.text_at(530, 352)->text, "สถานะเกม: ตรวจพบห้องเกมแล้ว");
  EXPECT_EQ(s.text_at(530, 352)->color, kGreen);
}

// Colours of the shapes inside sidebar item k's icon box.
std::vector<Argb> icon_colours(const SignedInPicture& s, int k) {
  // Items are 46 apart from y = 88, and the icon starts 12 below the item's top and is 16 high:
  // for k = 2 that is 192 to 208, with one pixel of slack. Only a shape's first point or top-left
  // corner is tested, and unscaled, so this holds only at 96 DPI.
  const float top = 88.0f + 46.0f * k + 12, bottom = top + 16;
  auto inside = [&](float x, float y) { return x >= 26 && x <= 44 && y >= top - 1 && y <= bottom + 1; };
  std::vector<Argb> out;
  for (const auto& call : s.canvas.calls()) {
    if (const auto* l = std::get_if<PolylineCall>(&call); l && inside(l->points[0].x, l->points[0].y)) {
      out.push_back(l->color);
    } else if (const auto* e = std::get_if<StrokeEllipseCall>(&call); e && inside(e->x, e->y)) {
      out.push_back(e->color);
    } else if (const auto* d = std::get_if<EllipseCall>(&call); d && inside(d->x, d->y)) {
      out.push_back(d->color);
    } else if (const auto* r = std::get_if<RoundRectCall>(&call); r && inside(r->x, r->y)) {
      // A rounded rectangle without a fill must have a border here, as the border is then
      // dereferenced.
      out.push_back(r->fill ? *r->fill : r->border->color);
    }
  }
  return out;
}

// The cast ties the order of Page's values to labels and titles, so reordering one means
// reordering the others. Each page gets a fresh picture, and its item alone has the gradient
// panel, the 3-wide accent bar 9 below its top, white text and a red icon.
TEST(ChromePainter, SidebarMarksTheCurrentPage) {
  const char* labels[] = {"เชื่อมต่อเกม", "เซิร์ฟเวอร์ / โหนด", "เติมชั่วโมง", "ตั้งค่า"};
  const char* titles[] = {"เชื่อมต่อลดปิงเกม", "เลือกเซิร์ฟเวอร์ (Relay Nodes)", "เติมชั่วโมงเล่นเกม (PromptPay)",
                          "ตั้งค่าและข้อมูลระบบ"};
  for (int page = 0; page < 4; ++page) {
    SignedInPicture s;
    s.state.page = static_cast<Page>(page);
    s.paint();
    EXPECT_EQ(s.text_at(234, 12)->text, titles[page]);
    for (int k = 0; k < 4; ++k) {
      const bool selected = k == page;
      const float top = 88.0f + 46.0f * k;
      EXPECT_EQ(s.gradient_panels_at(14, top).size(), selected ? 1u : 0u) << "page " << page << " item " << k;
      EXPECT_TRUE(s.panels_at(14, top).empty()) << "no hover look without the mouse, item " << k;
      const auto bar = s.panels_at(14, top + 9);
      EXPECT_EQ(bar.size(), selected ? 1u : 0u) << "accent bar, page " << page << " item " << k;
      if (selected) {
        EXPECT_EQ(bar.at(0).w, 3.0f);
      }
      EXPECT_EQ(s.text(labels[k])->color, selected ? kWhite : kGrey);
      const auto colours = icon_colours(s, k);
      EXPECT_FALSE(colours.empty()) << "item " << k << " has an icon";
      for (Argb c : colours) EXPECT_EQ(c, selected ? 0xFFFF2A36u : 0xFF8C90A5u) << "item " << k;
    }
  }
}

// Item 2 starts at y = 88 + 2 * 46 = 180, so (100, 200) is inside it. Hovering the selected item
// adds no panel, as a second look would cover the gradient.
TEST(ChromePainter, HoverLightsUnselectedItemsAndTheSignOutButton) {
  SignedInPicture s;
  s.state.mouse = {100, 200};  // over item 2
  s.paint();
  EXPECT_EQ(*s.panels_at(14, 180).at(0).fill, 0xFF191924u);
  EXPECT_EQ(s.panels_at(24, 486).at(0).border->color, 0xFF262634u);
  s.state.mouse = {100, 100};  // over the selected item 0
  s.paint();
  EXPECT_TRUE(s.panels_at(14, 88).empty()) << "the selected look only";
  s.state.mouse = {188, 514};
  s.paint();
  EXPECT_EQ(*s.panels_at(24, 486).at(0).fill, 0xFF2A161Cu);
  EXPECT_EQ(s.panels_at(24, 486).at(0).border->color, 0xBEE50914u);
}

// The name falls back from the display name to the saved one and then to "Gamer". The letter is
// the first whole character, not byte, of the name shown, upper-cased where that applies: "mali"
// gives M, the Thai name its first Thai letter. Without a user name no handle is drawn, which
// compares as "".
TEST(ChromePainter, AccountCardNamesTheUser) {
  struct Case {
    const char* display;
    const char* saved;
    const char* user;
    const char* shown;
    const char* letter;
    const char* handle;  // empty: none drawn
  } cases[] = {
      {"mali", "Old", "mali_th", "mali", "M", "@mali_th"},
      {"", "Somchai", "", "Somchai", "S", ""},
      {"", "", "", "Gamer", "G", ""},
      {"มะลิ", "", "mali", "มะลิ", "ม", "@mali"},
  };
  for (const Case& c : cases) {
    SignedInPicture s;
    s.view.display_name = c.display;
    s.state.config.saved_display_name = c.saved;
    s.view.user_name = c.user;
    s.paint();
    EXPECT_EQ(s.text_at(66, 422)->text, c.shown);
    EXPECT_EQ(s.text_at(26, 424)->text, c.letter);
    auto handle = s.text_at(66, 441);
    EXPECT_EQ(handle ? handle->text : "", c.handle);
  }
}

TEST(ChromePainter, DeviceRulesHoldAtHighDpi) {
  SignedInPicture s;
  s.state.dpi = 144;
  s.view.tunnel.state = ConnectionState::Connected;
  s.paint();
  // The pulse adds device pixels to the scaled radius: 90 + 6, not (60 + 4) x 1.5.
  EXPECT_EQ(s.circles_at(316, 252).at(0).first, 96.0f);
  EXPECT_EQ(s.panels_at(14, 97).at(0).w, 4.5f) << "accent bar max(s(3), 3)";
  const auto accent = s.canvas.calls_of<test::GradientRectCall>();
  ASSERT_EQ(accent.size(), 1u);
  EXPECT_EQ(accent[0].w, 1230.0f);
  EXPECT_EQ(accent[0].h, 4.5f);
  EXPECT_EQ(s.text_at(398, 198)->rect, (RectI{597, 297, 1170, 342}));
}

}  // namespace
}  // namespace velkar::ui
