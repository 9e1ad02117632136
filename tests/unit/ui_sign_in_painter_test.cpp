/*
 * Paints the sign-in screen onto a canvas that records its calls, then checks those calls instead
 * of pixels. Screen keeps the window state, the fake edit fields and the view that the painter
 * reads; a test changes these, calls paint() and searches the record by corner position or exact
 * text. Each paint() clears the record first, so a check sees the latest picture only, and one
 * Screen can be painted several times.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "support/fake_window_host.hpp"
#include "support/recording_canvas.hpp"
#include "ui/sign_in_screen.hpp"

namespace velkar::ui {
namespace {

using test::GradientRoundRectCall;
using test::RecordingCanvas;
using test::RoundRectCall;
using test::TextCall;
using Clock = std::chrono::steady_clock;

struct Screen {
  WindowState state;
  velkar::testing::FakeWindowHost host;
  SignInView view;
  RecordingCanvas canvas;

  Screen() {
    state.config.api_base_url = "https://api.velkar.example";
    // Time stands still between paints, so a countdown label has one exact value.
    view.now = Clock::now();
  }
  void paint() {
    canvas.clear();
    paint_sign_in_screen(canvas, state, host, view);
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const TextCall& t : canvas.calls_of<TextCall>()) out.push_back(t.text);
    return out;
  }
  // Matches the whole text of one draw call, so a message wrapped into two calls is not found as
  // one string.
  bool shows(std::string_view text) const {
    const auto all = texts();
    return std::ranges::find(all, text) != all.end();
  }
  // Panels whose top-left corner is at the logical point.
  std::vector<RoundRectCall> panels_at(float x, float y) const {
    // A dpi below 96 counts as 96, so the lookup uses a scale of at least 1.
    const float k = static_cast<float>(std::max(state.dpi, 96)) / 96.0f;
    std::vector<RoundRectCall> out;
    for (const RoundRectCall& c : canvas.calls_of<RoundRectCall>()) {
      if (c.x == x * k && c.y == y * k) out.push_back(c);
    }
    return out;
  }
  std::optional<GradientRoundRectCall> submit_button() const {
    for (const auto& c : canvas.calls_of<GradientRoundRectCall>()) {
      // The button is known by its top edge alone: logical 412, which is 618 at 144 dpi. Moving
      // the button in the layout means changing this number too.
      if (c.y == 412.0f * state.dpi / 96.0f) return c;
    }
    return std::nullopt;
  }
};

TEST(SignInPainter, EachModeShowsItsTextsAndFields) {
  struct Case {
    SignInMode mode;
    const char* title;
    const char* submit;
    bool invite_frame;
  } cases[] = {
      {SignInMode::SignIn, "ยินดีต้อนรับกลับมา", "เข้าสู่ระบบ", false},
      {SignInMode::Register, "สร้างบัญชีสมาชิกใหม่", "สมัครสมาชิก & รับทดลองฟรี 2 ชม.", true},
      {SignInMode::Redeem, "เปิดใช้งานรหัส Closed Beta", "เปิดใช้งานรหัส Beta", false},
  };
  for (const Case& c : cases) {
    Screen s;
    s.state.sign_in_mode = c.mode;
    s.paint();
    EXPECT_TRUE(s.shows(c.title)) << c.title;
    EXPECT_TRUE(s.shows(c.submit)) << c.submit;
    EXPECT_EQ(s.panels_at(368, 340).size(), c.invite_frame ? 1u : 0u) << c.title;
    EXPECT_EQ(s.shows("จดจำการเข้าสู่ระบบ"), c.mode == SignInMode::SignIn);
  }
}

// Registering has a third field, so its box starts at 384 instead of 366. With the submit button
// at 412 it must be less than 28 high.
TEST(SignInPainter, MessageBoxSitsBelowTheFieldsOfItsMode) {
  Screen s;
  s.paint();
  EXPECT_TRUE(s.panels_at(368, 366).empty()) << "no message, no box";
  s.view.message = "กรุณากรอกชื่อผู้ใช้และรหัสผ่านให้ครบถ้วน";
  s.paint();
  EXPECT_EQ(s.panels_at(368, 366).size(), 1u);
  s.state.sign_in_mode = SignInMode::Register;
  s.paint();
  const auto registering = s.panels_at(368, 384);
  ASSERT_EQ(registering.size(), 1u);
  EXPECT_LT(registering[0].y + registering[0].h, 412) << "the box ends above the submit button";
  EXPECT_TRUE(s.shows(s.view.message));
}

// Two lines fit the 34-high box of signing in; registering leaves room for one.
TEST(SignInPainter, ALongMessageWrapsWhereItsBoxHoldsTwoLines) {
  Screen s;
  // 81 characters at 6 px each; either word alone takes 240 px, so the break falls at the space.
  s.view.message = std::string(40, 'a') + " " + std::string(40, 'b');  // 486 px on the recording canvas
  s.paint();
  EXPECT_TRUE(s.shows(std::string(40, 'a')));
  EXPECT_TRUE(s.shows(std::string(40, 'b')));
  s.state.sign_in_mode = SignInMode::Register;
  s.paint();
  // With room for one line, the message must go out as a single call with its full text.
  EXPECT_TRUE(s.shows(s.view.message));
}

// Busy and waiting share the same dim colour. The busy row keeps the mouse over the button to show
// that hovering does not light it up then.
TEST(SignInPainter, SubmitButtonLooksBusyWaitingHoveredOrPlain) {
  struct Case {
    bool busy;
    int wait_secs;
    LogicalPoint mouse;
    Argb top;
    const char* label;
  } cases[] = {
      {false, 0, {}, 0xFFFF2A36, "เข้าสู่ระบบ"},
      {false, 0, {500, 430}, 0xFFFF3E48, "เข้าสู่ระบบ"},
      {true, 0, {500, 430}, 0xFF482228, "กำลังตรวจสอบข้อมูล"},
      {false, 30, {}, 0xFF482228, "รออีก 31 วินาที..."},
  };
  for (const Case& c : cases) {
    Screen s;
    s.view.busy = c.busy;
    // Zero leaves the deadline unset instead of setting it to now. A wait of 30 reads 31 on the
    // button because the countdown adds one to the whole seconds left.
    if (c.wait_secs) s.view.retry_deadline = s.view.now + std::chrono::seconds(c.wait_secs);
    s.state.mouse = c.mouse;
    s.paint();
    auto button = s.submit_button();
    ASSERT_TRUE(button) << c.label;
    EXPECT_EQ(button->c1, c.top) << c.label;
    EXPECT_TRUE(s.shows(c.label)) << c.label;
  }
}

TEST(SignInPainter, SecretFieldShowsBulletsExceptForInviteCodes) {
  Screen s;
  s.host.texts[EditId::Secret] = std::string(30, 'x');
  s.paint();
  std::string bullets;
  for (int i = 0; i < 24; ++i) bullets += "•";
  EXPECT_TRUE(s.shows(bullets)) << "at most 24 bullets";
  // Four code points in twelve bytes, yet three bullets: neither count may be used for the length.
  s.host.texts[EditId::Secret] = "รหัส";
  s.paint();
  EXPECT_TRUE(s.shows("•••")) << "one per character as the caret counts them: ห with its vowel is one";
  // An invite code is shown as typed, though it sits in the same field as the password.
  s.state.sign_in_mode = SignInMode::Redeem;
  s.host.texts[EditId::Secret] = "KIVO-1";
  s.paint();
  EXPECT_TRUE(s.shows("KIVO-1"));
}

TEST(SignInPainter, DemoLinkAndServerLineFollowTheBackend) {
  Screen s;
  s.paint();
  EXPECT_FALSE(s.shows("ลองบัญชี Demo (คลิกกรอก)"));
  EXPECT_TRUE(s.shows("กำลังเช็กเซิร์ฟเวอร์... • v0.4"));
  s.state.config.api_base_url = "http://127.0.0.1:8080";
  s.view.server_status = ServerStatus::Online;
  s.paint();
  EXPECT_TRUE(s.shows("ลองบัญชี Demo (คลิกกรอก)"));
  EXPECT_TRUE(s.shows("เซิร์ฟเวอร์ออนไลน์ • v0.4"));
}

// Shapes carry a width and text rectangles a right edge, yet both must line up: 552 + 606 is 1158,
// the right edge of the title below.
TEST(SignInPainter, ShapesAndTextRectanglesScaleWithTheDpi) {
  Screen s;
  s.state.dpi = 144;
  s.paint();
  auto button = s.submit_button();
  ASSERT_TRUE(button);
  EXPECT_EQ(button->x, 552.0f);
  EXPECT_EQ(button->w, 606.0f);
  // Kept in a local because title is an iterator into it and is used after the search.
  const auto texts = s.canvas.calls_of<TextCall>();
  auto title = std::ranges::find_if(texts, [](const TextCall& t) { return t.text == "ยินดีต้อนรับกลับมา"; });
  ASSERT_NE(title, texts.end());
  EXPECT_EQ(title->rect, (RectI{552, 162, 1158, 204}));
}

// The caret is drawn at the line's start plus its offset in the text, less the scroll: 380 + 500 -
// 300 gives 580. An offset of 900 without scroll would land at 1280, outside the field, so it is
// held at 759, one pixel inside the right end.
TEST(SignInPainter, SelfDrawnFieldsKeepTheirCaretInsideTheField) {
  struct Case {
    const char* name;
    text::FieldPicture picture;
    float caret_x;  // device pixels; the user name field's line runs from 380 to 760
  } cases[] = {
      {"caret after the text", {"annข", 0, 24}, 380 + 24},
      {"scrolled: the line starts left of the field", {"a-long-url", 300, 500}, 380 + 200},
      {"scroll behind: caret clamped into the field", {"a-long-url", 0, 900}, 759},
  };
  for (const Case& c : cases) {
    Screen s;
    s.host.drawn[EditId::UserName] = DrawnField{c.picture, true};
    s.paint();
    EXPECT_TRUE(s.shows(c.picture.shown)) << c.name;
    const auto lines = s.canvas.calls_of<test::PolylineCall>();
    // The caret is an upright line of two points; other polylines are on the screen too, so the x
    // of both ends is compared.
    const bool caret = std::ranges::any_of(lines, [&](const test::PolylineCall& l) {
      return l.points.size() == 2 && l.points[0].x == c.caret_x && l.points[1].x == c.caret_x;
    });
    EXPECT_TRUE(caret) << c.name;
    s.state.tick = 2;  // the blink's dark half
    s.paint();
    // Exactly one line fewer: the blink hides the caret and leaves the other polylines alone.
    EXPECT_EQ(s.canvas.calls_of<test::PolylineCall>().size(), lines.size() - 1) << c.name;
  }
}

}  // namespace
}  // namespace velkar::ui
