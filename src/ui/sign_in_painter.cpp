// The sign-in screen's picture: shapes first, then the caption buttons, then texts.
#include <algorithm>
#include <array>
#include <string>

#include "ui/field_frames.hpp"
#include "ui/kit.hpp"
#include "ui/logical_painter.hpp"
#include "ui/palette.hpp"
#include "ui/scale.hpp"
#include "ui/sign_in_form.hpp"
#include "ui/sign_in_screen.hpp"
#include "text/text_clusters.hpp"

namespace velkar::ui {
namespace {

// The tops lie 70 apart and the panels are 56 high, which leaves 14 between them. The index into
// this array also picks the row of kFeatures, so the two must keep the same length and order.
constexpr std::array<int, 3> kFeatureTops = {224, 294, 364};
constexpr std::array<std::array<const char*, 2>, 3> kFeatures = {{
    {"เส้นทางตรงเข้าเซิร์ฟเวอร์เกม", "ลดปิงแกว่ง & กันหลุดโซน EU / US"},
    {"เริ่ม 29฿ ไม่มีวันหมดอายุ", "เติม PromptPay นับเวลาเฉพาะตอนต่อเกม"},
    {"ปลอดภัย 100% (EAC Safe)", "แยกท่อเฉพาะเกม ไมค์ Discord/เว็บวิ่งตรง"},
}};

// The wording of one mode. label1 and placeholder1 go with the user name field, label2 and
// placeholder2 with the secret field.
struct ModeTexts {
  const char* title;
  const char* subtitle;
  const char* label1;
  const char* placeholder1;
  const char* label2;
  const char* placeholder2;
};

// Indexed by mode_index, so the rows must stand in the order of SignInMode's values; a new mode
// needs its own row here and its own entry in kTabs.
constexpr ModeTexts kModeTexts[] = {
    {"ยินดีต้อนรับกลับมา", "เข้าสู่ระบบด้วยบัญชี Velkar เพื่อเชื่อมต่อเกม", "ชื่อผู้ใช้ (Username)", "กรอกชื่อผู้ใช้ของคุณ",
     "รหัสผ่าน (Password)", "••••••••"},
    {"สร้างบัญชีสมาชิกใหม่", "สมัครฟรีวันนี้ รับเครดิตทดลองลดปิงทันที 2 ชั่วโมง",
     "ชื่อผู้ใช้ที่ต้องการ (ภาษาอังกฤษ / ตัวเลข)", "เช่น gamer_th", "ตั้งรหัสผ่าน (อย่างน้อย 6 ตัวอักษร)",
     "อย่างน้อย 6 ตัวอักษร"},
    {"เปิดใช้งานรหัส Closed Beta", "กรอกชื่อเล่นในเกมและรหัสเชิญเพื่อเริ่มใช้งานทันที", "ชื่อที่แสดงในแอป (Display Name)",
     "เช่น ProGamerTH", "รหัสเชิญ Beta (เช่น KIVO-LANTEX-58)", "KIVO-LANTEX-58"},
};
// The third field's texts stay out of ModeTexts because only Register shows that field.
constexpr const char* kInviteLabel = "รหัสเชิญ / โค้ดโปรโมชัน (ไม่บังคับ)";
constexpr const char* kInvitePlaceholder = "ไม่บังคับ (เช่น KIVO-LANTEX-58)";
constexpr std::array<const char*, 3> kTabs = {"เข้าสู่ระบบ", "สมัครสมาชิก", "ใช้รหัส Beta"};

constexpr FieldFrame kUserFrame = field_frame(EditId::UserName);
constexpr FieldFrame kSecretFrame = field_frame(EditId::Secret);
constexpr FieldFrame kInviteFrame = field_frame(EditId::Invite);
constexpr FieldFrame kUrlFrame = field_frame(EditId::BackendUrl);

// The number selects the row of kModeTexts, the highlighted entry of kTabs and the highlight's
// offset, so changing the enum's values moves all three.
int mode_index(SignInMode mode) { return static_cast<int>(mode); }

using Painter = LogicalPainter;

// The opaque fill must come first, since it covers the whole canvas. The circles and slanted lines
// have a low alpha in the top byte of their colour and only tint what is already there.
void paint_backdrop(Painter& p) {
  fill_rect(p.canvas(), 0, 0, p.width(), p.height(), 0xFF0B0B10);
  fill_gradient_rect(p.canvas(), p.s(320), p.height(), 0xFF180A0F, 0xFF0A0A0F, GradientMode::ForwardDiagonal);
  p.circle(56, 58, 96, 0x1AE50914);
  p.circle(56, 58, 52, 0x1EFF2030);
  p.line(0, 430, 320, 310, 0x16E50914, 1.5f);
  p.line(0, 465, 320, 345, 0x0EFFFFFF, 1.5f);
  draw_line(p.canvas(), p.s(320), 0, p.s(320), p.height(), 0xFF262634, 1);
  // The stripe along the top is 3 logical units high but at least 2 device pixels, so it does not
  // thin out at a small scale.
  fill_gradient_rect(p.canvas(), p.width(), std::max(p.s(3), 2.0f), 0xFFFF2A36, 0xFFA50A14, GradientMode::Horizontal);
}

// The centre lies 28 below the panel's top, half of its height of 56: a top of 224 gives cy 252,
// and the 16-wide icon box runs from 244 to 260.
void paint_feature_icon(Painter& p, std::size_t index, float top) {
  const float cx = 54, cy = top + 28, size = 16;
  p.circle(cx, cy, 13, 0x2AE50914);
  p.ring(cx, cy, 13, 0x8CE50914, 1);
  // From here on the values are device pixels, because the canvas functions below take them
  // unscaled, unlike the painter's own circle and ring.
  const float x = p.s(cx - size / 2), y = p.s(cy - size / 2), s = p.s(size);
  // Only the first feature gets the bolt; the others get a check mark and leave here.
  if (index != 0) return draw_check(p.canvas(), x, y, s, 0xFFFF2A36, p.s(2));
  // The corners are fractions of the icon box, listed in order around the outline, so the bolt
  // grows with the scale. A change of size above needs no change here.
  const std::array<PointF, 6> bolt = {{{x + 0.56f * s, y + 0.16f * s},
                                       {x + 0.27f * s, y + 0.54f * s},
                                       {x + 0.49f * s, y + 0.54f * s},
                                       {x + 0.42f * s, y + 0.84f * s},
                                       {x + 0.73f * s, y + 0.46f * s},
                                       {x + 0.51f * s, y + 0.46f * s}}};
  fill_hexagon(p.canvas(), bolt, 0xFFFF2A36);
}

void paint_brand_shapes(Painter& p, const WindowState& state, const SignInView& view) {
  draw_logo(p.canvas(), p.s(30), p.s(34), p.s(42));
  p.panel(30, 126, 4, 54, 2, 0xFFE50914);
  for (std::size_t i = 0; i < kFeatureTops.size(); ++i) {
    p.panel(30, kFeatureTops[i], 260, 56, 10, 0x9616141D);
    paint_feature_icon(p, i, kFeatureTops[i]);
  }
  // The frame covers the same area as the FocusBackendUrl region, 30 to 290 across and 444 to 478
  // down; move both together. The field's text is painted later, by paint_form_texts.
  if (state.url_panel_shown) {
    const bool focused = state.focused_edit == EditId::BackendUrl;
    p.panel(30, 444, 260, 34, 8, 0xFF16161F, Border{focused ? 0xFFFF2A36u : 0xFF3A3A4Eu, 1.2f});
  }
  // Any status other than Online and Unreachable gives the amber dot, including the Unknown a view
  // starts with. paint_brand_texts makes the same choice for the words beside it.
  const Argb dot = view.server_status == ServerStatus::Online        ? 0xFF22C55E
                   : view.server_status == ServerStatus::Unreachable ? 0xFFFF2A36
                                                                      : 0xFFF59E0B;
  p.circle(38, 501, 4, dot);
  p.panel(214, 488, 88, 26, 6, 0xB4181822);
}

// Focus changes both the border's colour and its width, 1.6 instead of 1.0; the frame's place and
// size stay the same.
void paint_field_frame(Painter& p, const WindowState& state, const FieldFrame& f) {
  const bool focused = state.focused_edit == f.id;
  p.panel(f.left, f.top, f.width, f.height, 9, 0xFF16161F,
          focused ? Border{0xFFFF2A36, 1.6f} : Border{0xFF3A3A4E, 1.0f});
}

// A deadline equal to now counts as passed. It compares with the view's own copy of the time, so
// the button's colour and its text agree within one picture.
bool waiting(const SignInView& view) { return view.retry_deadline && *view.retry_deadline > view.now; }

// Registering has a third field, whose click region ends at 380, so the message starts below it at
// 384. In the other modes 366 plus the height of 34 ends at 400, 12 above the submit button.
int message_top(SignInMode mode) { return mode == SignInMode::Register ? 384 : 366; }

// The message box is 34 high, room for two lines; registering puts it 18 lower,
// where it would reach 6 under the submit button at 412, so there it stops 4
// above the button and holds one line.
int message_height(SignInMode mode) { return mode == SignInMode::Register ? 24 : 34; }

void paint_form_shapes(Painter& p, const WindowState& state, const SignInView& view) {
  const int m = mode_index(state.sign_in_mode);
  p.panel(366, 54, 408, 40, 10, 0xFF14141D);
  // The highlight moves 136 per tab: it starts at 370, 506 or 642. The last one is 128 wide
  // instead of 130, so it ends at 770 and keeps the same margin of 4 to the bar's right edge at
  // 774 as the first has on the left.
  p.gradient_panel(370 + 136 * m, 57, m == 2 ? 128 : 130, 34, 8, 0xFFFF2A36, 0xFFA50A14, GradientMode::Vertical);
  paint_field_frame(p, state, kUserFrame);
  paint_field_frame(p, state, kSecretFrame);
  if (state.sign_in_mode == SignInMode::Register) paint_field_frame(p, state, kInviteFrame);
  if (state.sign_in_mode == SignInMode::SignIn) {
    if (state.config.remember_me) {
      p.panel(368, 320, 17, 17, 4, 0xFFE50914);
      draw_check(p.canvas(), p.s(368), p.s(320), p.s(17), 0xFFF8F8FC, p.s(2));
    } else {
      p.panel(368, 320, 17, 17, 4, 0xFF16161F, Border{0xFF3A3A4E, 1});
    }
  }
  if (!view.message.empty()) {
    p.panel(368, message_top(state.sign_in_mode), 404, message_height(state.sign_in_mode), 8, 0x37E50914,
            Border{0xBEE50914, 1});
  }
  // Busy or waiting is tested before the pointer, so the button does not light up under the mouse
  // while submit_sign_in ignores a submit.
  if (view.busy || waiting(view)) {
    p.gradient_panel(368, 412, 404, 44, 10, 0xFF482228, 0xFF32181D, GradientMode::Vertical, Border{0x508C5A60, 1});
  } else if (kSubmitButton.contains(state.mouse)) {
    p.gradient_panel(368, 412, 404, 44, 10, 0xFFFF3E48, 0xFFE50914, GradientMode::Vertical, Border{0x64FFC8C8, 1});
  } else {
    p.gradient_panel(368, 412, 404, 44, 10, 0xFFFF2A36, 0xFFA50A14, GradientMode::Vertical, Border{0x50FFBEBE, 1});
  }
  // The window's outline has no fill, so it leaves the picture inside untouched. The half-pixel
  // inset centres the 1-pixel line on the outermost pixels: for a width w its right edge runs at w
  // - 0.5.
  fill_panel(p.canvas(), 0.5f, 0.5f, p.width() - 1, p.height() - 1, p.s(10), std::nullopt, Border{0xFFE50914, 1});
}

// Text boxes are given as left, top, right, bottom, while the panels in the shape functions take
// left, top, width, height. Keep this in mind when moving a text together with its panel.
void paint_brand_texts(Painter& p, const WindowState& state, const SignInView& view) {
  p.text(FontId::Title20, kWhite, {84, 32, 300, 58}, "VELKAR");
  p.text(FontId::Caps11, kRed, {84, 58, 300, 76}, "TORVANET");
  p.text(FontId::Title24, kWhite, {44, 122, 302, 154}, "ปิงนิ่ง เล่นลื่น");
  p.text(FontId::Title24, kRed, {44, 152, 302, 184}, "จ่ายตามชั่วโมงจริง");
  p.text(FontId::Small12, kGrey, {30, 190, 300, 212}, "เร่งความเร็วเกมเซิร์ฟนอก ไม่ต้องจ่ายรายเดือน");
  for (std::size_t i = 0; i < kFeatures.size(); ++i) {
    // Two lines of 20 each start 8 below the panel's top and end at 48, leaving 8 at the bottom of
    // the 56-high panel.
    const int y = kFeatureTops[i];
    p.text(FontId::Semi14, kWhite, {76, y + 8, 284, y + 28}, kFeatures[i][0]);
    p.text(FontId::Small12, kGrey, {76, y + 28, 284, y + 48}, kFeatures[i][1]);
  }
  if (state.url_panel_shown) {
    p.text(FontId::Caps11, kGrey, {32, 426, 290, 442}, "API Server URL (สำหรับทดสอบ/เซิร์ฟเวอร์ส่วนตัว)");
  }
  const char* server = view.server_status == ServerStatus::Online        ? "เซิร์ฟเวอร์ออนไลน์ • v0.4"
                       : view.server_status == ServerStatus::Unreachable ? "เซิร์ฟเวอร์ออฟไลน์ • v0.4"
                                                                          : "กำลังเช็กเซิร์ฟเวอร์... • v0.4";
  p.text(FontId::Small12, kGrey, {50, 488, 210, 514}, server);
  p.text(FontId::Caps11, kWhite, {214, 488, 302, 514}, "ตั้งค่าเซิร์ฟ", text_flags::kCenter);
}

// The bullet takes several bytes in UTF-8, so it is appended as a string n times; std::string's
// fill constructor repeats only a single char.
std::string bullets(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += "•";
  return out;
}

// A field the window draws itself: the visible part of its scrolled line, the
// selection and the input method's underline while it has the focus, and a
// blinking caret that never leaves the field.
void paint_drawn_field(Painter& p, const WindowState& state, RectI rect, const DrawnField& field) {
  // The picture's offsets are used in device pixels, so the logical box is scaled once here and
  // the rest adds to it directly.
  const RectI device = Scale(state.dpi).rect(rect);
  const text::FieldPicture& f = field.picture;
  const auto left = static_cast<float>(device.left), right = static_cast<float>(device.right);
  // Turns an offset within the line into a device x inside the field. With left 100 and scroll 30,
  // offset 50 lands on 120, while offset 10 would land on 80 and is held at 100. The limit right -
  // 1 leaves room for a 1-pixel caret at the end.
  const auto on_screen = [&](float x) { return std::clamp(left + x - f.scroll, left, right - 1); };
  // Painted before the text, which would otherwise vanish under the opaque selection colour. Equal
  // ends mean nothing is selected.
  if (field.focused && f.selection_to > f.selection_from) {
    const float from = on_screen(f.selection_from), to = on_screen(f.selection_to);
    fill_rect(p.canvas(), from, static_cast<float>(device.top), to - from, static_cast<float>(device.bottom - device.top),
              0xFF2D4F86);
  }
  p.canvas().draw_text_line(FontId::Body13, kWhite, device, left - f.scroll, f.shown);
  const float middle = static_cast<float>(device.top + device.bottom) / 2;
  // The underline marks the range still being composed, 9 logical units below the middle, just
  // under the caret's lower end at 8.
  if (f.composition_to > f.composition_from) {
    const float y = middle + p.s(9);
    draw_line(p.canvas(), on_screen(f.composition_from), y, on_screen(f.composition_to), y, 0xFFF8F8FC, 1);
  }
  // The caret shows on ticks 0 and 1 of every four and is hidden on 2 and 3. It is the last thing
  // drawn, so returning early skips nothing else.
  if (!field.focused || state.tick % 4 >= 2) return;
  const float x = on_screen(f.caret_x);
  draw_line(p.canvas(), x, middle - p.s(8), x, middle + p.s(8), 0xFFF8F8FC, std::max(p.s(1), 1.0f));
}

// What a field shows: its text (the secret as bullets, at most 24, one per
// character as the caret counts them), or the placeholder when empty. Where the
// window draws its own fields, the field's own picture instead.
void paint_field_text(Painter& p, const WindowState& state, const WindowHost& host, const FieldFrame& f, bool masked,
                      const char* placeholder) {
  const RectI rect = field_line(f);
  // An empty optional means the window does not draw this field itself, and the text is then read
  // through edit_text. A drawn field with nothing to show also goes on below, so that it can get
  // its placeholder.
  const std::optional<DrawnField> drawn = host.drawn_field(f.id);
  if (drawn && !drawn->picture.shown.empty()) return paint_drawn_field(p, state, rect, *drawn);
  const std::string text = host.edit_text(f.id);
  if (text.empty()) {
    // The placeholder goes first and the caret over it, so a focused empty field still shows where
    // typing starts.
    p.text(FontId::Body13, kDim, rect, placeholder);
    if (drawn) paint_drawn_field(p, state, rect, *drawn);  // the caret
    return;
  }
  // A secret of 30 characters shows 24 bullets; the limit applies to the picture only and leaves
  // the text itself alone.
  p.text(FontId::Body13, kWhite, rect, masked ? bullets(std::min<std::size_t>(text::cluster_count(text), 24)) : text);
}

void paint_form_texts(Painter& p, const WindowState& state, const WindowHost& host, const SignInView& view) {
  const int m = mode_index(state.sign_in_mode);
  const ModeTexts& t = kModeTexts[m];
  for (int i = 0; i < 3; ++i) {
    // The boxes run 368 to 502, 504 to 638 and 640 to 772, the same as the mode regions in
    // sign_in_regions. The last one is cut to end with the form's right edge instead of at 774.
    const int left = 368 + 136 * i, right = i == 2 ? 772 : left + 134;
    p.text(FontId::Semi14, i == m ? kWhite : kGrey, {left, 56, right, 92}, kTabs[i], text_flags::kCenter);
  }
  p.text(FontId::Title20, kWhite, {368, 108, 772, 136}, t.title);
  p.text(FontId::Small12, kGrey, {368, 136, 772, 156}, t.subtitle);
  p.text(FontId::Small12, kGrey, {368, 162, 772, 182}, t.label1);
  p.text(FontId::Small12, kGrey, {368, 240, 772, 260}, t.label2);
  paint_field_text(p, state, host, kUserFrame, false, t.placeholder1);
  // In Redeem the second field takes an invite code, which stays readable; the other two modes
  // take a password there.
  paint_field_text(p, state, host, kSecretFrame, state.sign_in_mode != SignInMode::Redeem, t.placeholder2);
  if (state.sign_in_mode == SignInMode::Register) {
    p.text(FontId::Small12, kGrey, {368, 318, 772, 338}, kInviteLabel);
    paint_field_text(p, state, host, kInviteFrame, false, kInvitePlaceholder);
  }
  if (state.url_panel_shown) paint_field_text(p, state, host, kUrlFrame, false, "");
  if (state.sign_in_mode == SignInMode::SignIn) {
    p.text(FontId::Small12, kWhite, {394, 316, 565, 342}, "จดจำการเข้าสู่ระบบ");
    // The same test adds the link's click region, so the text and its click area appear and vanish
    // together.
    if (demo_link_shown(state)) {
      p.text(FontId::Small12, kRed, {580, 316, 772, 342}, "ลองบัญชี Demo (คลิกกรอก)", text_flags::kRight);
    }
  }
  if (!view.message.empty()) {
    const int top = message_top(state.sign_in_mode);
    // The text is inset by 12 on each side of the message box painted in paint_form_shapes, and
    // shares its top and height, so both follow the mode.
    p.text_lines(FontId::Small12, kRed, {380, top, 760, top + message_height(state.sign_in_mode)}, view.message);
  }
  const bool dimmed = view.busy || waiting(view);
  // The label gets the view's time and deadline, the same values that decide the dimming, so the
  // countdown and the grey button end in the same picture.
  p.text(FontId::Bold16, dimmed ? kGrey : kWhite, {368, 412, 772, 456},
         submit_label(state.sign_in_mode, view.busy, view.retry_deadline, view.now, state.tick), text_flags::kCenter);
  p.text(FontId::Small12, kGrey, {368, 474, 590, 500}, "เปิดเว็บพอร์ทัล / เติมเงินผ่านเว็บ ↗");
  p.text(FontId::Small12, kDim, {624, 474, 772, 500}, "โหมดออฟไลน์ (.conf)", text_flags::kRight);
}

}  // namespace

// Needs a view taken beforehand with sign_in_view: the painter takes the message, request state
// and server status from that copy, and mode, focus and pointer from the window state.
void paint_sign_in_screen(Canvas& canvas, const WindowState& state, const WindowHost& host, const SignInView& view,
                          TextFit* fit) {
  const Scale scale(state.dpi);
  // The painter is given its size in device pixels, while most coordinates passed to it later are
  // logical and scaled by it.
  Painter p(canvas, state.dpi, static_cast<float>(scale.px(kLogicalWidth)), static_cast<float>(scale.px(kLogicalHeight)),
            fit);
  paint_backdrop(p);
  paint_brand_shapes(p, state, view);
  paint_form_shapes(p, state, view);
  draw_caption_buttons(canvas, state.dpi, state.mouse);
  paint_brand_texts(p, state, view);
  paint_form_texts(p, state, host, view);
}

}  // namespace velkar::ui
