/*
 * Paints the settings page of a signed-in window and checks the recorded texts, panels and circles
 * by the position where they were drawn. Each table row takes a fresh picture from
 * settings_page(), changes its state or view, and calls paint() before asking what was drawn. The
 * elevation test also asks for the page's click regions, which come from the state and not from
 * the painting.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/signed_in_picture.hpp"
#include "ui/palette.hpp"

namespace velkar::ui {
namespace {

using test::RoundRectCall;
using test::SignedInPicture;

SignedInPicture settings_page() {
  SignedInPicture s;
  s.state.page = Page::Settings;
  s.state.config.api_base_url = "https://api.velkar.example";
  return s;
}

TEST(SettingsPainter, ElevationButtonOnlyWhileNotElevated) {
  struct Case {
    bool elevated;
    const char* status;
    ColorRef status_color;
    bool button;
  } cases[] = {
      {false, "ยังไม่ได้เปิดสิทธิ์ (จะขออนุญาต UAC อัตโนมัติตอนกดเชื่อมต่อ)", kAmber, true},
      {true, "เปิดสิทธิ์ Administrator แล้ว พร้อมสร้างอุโมงค์เกม", kGreen, false},
  };
  for (const Case& c : cases) {
    SignedInPicture s = settings_page();
    s.state.elevated = c.elevated;
    s.paint();
    auto status = s.text_at(250, 200);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->text, c.status);
    EXPECT_EQ(status->color, c.status_color);
    EXPECT_EQ(s.panels_at(646, 180).size(), c.button ? 1u : 0u);
    EXPECT_EQ(s.shows("เปิดสิทธิ์ Admin"), c.button);
    // Regions are computed apart from the drawing, so both are checked: the point (700, 195) must
    // hit an action exactly when the button is painted.
    const auto regions = settings_page_regions(s.state);
    const auto action = hit<PageAction>(regions, {700, 195});
    EXPECT_EQ(action.has_value(), c.button) << "a click where the button would be";
  }
}

TEST(SettingsPainter, TogglesShowTheSavedSwitches) {
  struct Case {
    // The two switches hold opposite values in both rows, so a toggle wired to the other's setting
    // fails.
    bool filter, remember;
  } cases[] = {{true, false}, {false, true}};
  for (const Case& c : cases) {
    SignedInPicture s = settings_page();
    s.state.config.enforce_l4_filter = c.filter;
    s.state.config.remember_me = c.remember;
    s.paint();
    const Argb on = 0xFFE50914, off = 0xFF2C2C3A;
    // at(0) throws when no panel starts at this point, so a moved toggle fails the test instead of
    // reading past the end.
    EXPECT_EQ(*s.panels_at(728, 88).at(0).fill, c.filter ? on : off);
    EXPECT_EQ(*s.panels_at(728, 136).at(0).fill, c.remember ? on : off);
    // The knob sits at the right end when on.
    EXPECT_EQ(s.circles_at(c.filter ? 764 : 742, 102).size(), 1u);
    EXPECT_EQ(s.circles_at(c.remember ? 764 : 742, 150).size(), 1u);
  }
}

TEST(SettingsPainter, MemoryLineTurnsAmberAtTwentyMegabytes) {
  struct Case {
    float mib;
    const char* figure;
    // The limit itself is already amber: 19.9 stays green and 20.0 does not. The figure is rounded
    // to one decimal, so 13.37 reads 13.4.
    ColorRef color;
  } cases[] = {{13.37f, "13.4", kGreen}, {19.9f, "19.9", kGreen}, {20.0f, "20.0", kAmber}, {36.5f, "36.5", kAmber}};
  for (const Case& c : cases) {
    SignedInPicture s = settings_page();
    s.view.working_set_mib = c.mib;
    s.paint();
    auto line = s.text_at(250, 416);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text,
              fmt::format("หน่วยความจำ (RAM): {} MB (Zero-Bloatware < 20 MB)   •   เวอร์ชัน: v0.4.0", c.figure));
    EXPECT_EQ(line->color, c.color) << c.mib;
  }
}

TEST(SettingsPainter, AccountLineFallsBackWithoutNames) {
  struct Case {
    const char* display;
    const char* user;
    // The two names fall back separately: an empty display name becomes a dash, an empty user name
    // becomes "Beta Account".
    const char* line;
  } cases[] = {
      {"Mali", "mali_th", "ชื่อบัญชี: Mali  (mali_th)"},
      {"", "", "ชื่อบัญชี: -  (Beta Account)"},
  };
  for (const Case& c : cases) {
    SignedInPicture s = settings_page();
    s.view.display_name = c.display;
    s.view.user_name = c.user;
    s.paint();
    EXPECT_EQ(s.text_at(250, 278)->text, c.line);
    EXPECT_EQ(s.text_at(250, 316)->text, "เซิร์ฟเวอร์ควบคุม: https://api.velkar.example");
  }
}

TEST(SettingsPainter, DiagnosticsShowRoutesTrafficAndTheLog) {
  struct Case {
    // Without a ping the line ends after the server; no empty brackets or zero may appear.
    std::optional<std::uint32_t> game_ping;
    const char* log;
  } cases[] = {
      {std::nullopt, "Player.log: 203.0.113.7 (relay)"},
      {64, "Player.log: 203.0.113.7 (relay) (64 ms)"},
  };
  for (const Case& c : cases) {
    SignedInPicture s = settings_page();
    s.view.tunnel.route_count = 12;
    s.view.tunnel.learned_routes = 3;
    s.view.tunnel.tx_bytes = 2048 + 400;  // 2.4 KB
    // 10240.68 KB, shown as 10241: the figure is rounded to the nearest KB, not cut off, while
    // 2448 bytes above round down to 2.
    s.view.tunnel.rx_bytes = 10 * 1024 * 1024 + 700;
    s.view.tunnel.game_server = "203.0.113.7 (relay)";
    s.view.tunnel.game_ping_ms = c.game_ping;
    s.paint();
    EXPECT_EQ(s.text_at(250, 444)->text,
              "Split-Tunnel Routes: 12 เส้นทาง (+3 จาก Player.log)   •   TX 2 KB / RX 10241 KB");
    EXPECT_EQ(s.text_at(250, 472)->text, c.log);
  }
}

}  // namespace
}  // namespace velkar::ui
