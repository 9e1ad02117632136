// Page 3: the two saved switches, administrator rights, the account and the
// diagnostics.
#include <string>

#include <fmt/format.h>

#include "ui/kit.hpp"
#include "ui/pages/pages.hpp"
#include "ui/palette.hpp"

namespace velkar::ui {
namespace {

// The click table and the painter both use these two boxes, so a switch reacts exactly where it is
// drawn. draw_toggle takes a RectI; hit_rect converts it for the table.
constexpr RectI kFilterToggle{728, 88, 778, 116};
constexpr RectI kRememberToggle{728, 136, 778, 164};
// The painters repeat this box and the next as plain numbers: panel(646, 180, 132, 30) ends at 778
// and 210. Moving a button means changing its region, its panel and its caption together.
constexpr HitRect kElevateButton{646, 180, 778, 210};
constexpr HitRect kPortalButton{616, 314, 778, 344};
// The product promises a window below this; at the mark it no longer keeps it.
constexpr float kWorkingSetPromiseMib = 20.0f;

HitRect hit_rect(RectI r) { return {r.left, r.top, r.right, r.bottom}; }

// The cards share the left edge 234 and the width 562, so they end at x = 796; a caller picks just
// the top and the height.
void card(LogicalPainter& p, float y, float h) { p.panel(234, y, 562, h, 14, 0xFF14141D, Border{0xFF262634, 1}); }

void paint_switch_texts(LogicalPainter& p, const WindowState& state) {
  p.text(FontId::Semi14, kWhite, {250, 78, 700, 98}, "กรองเฉพาะทราฟฟิกเกม (L4 Game-Only Filter)");
  p.text(FontId::Small12, kDim, {250, 98, 700, 118}, "ป้องกันโปรแกรมอื่นหรืออัปเดตแอบวิ่งผ่านอุโมงค์เกม");
  p.text(FontId::Semi14, kWhite, {250, 130, 700, 150}, "จดจำการเข้าสู่ระบบอัตโนมัติ");
  p.text(FontId::Small12, kDim, {250, 150, 700, 168}, "เข้าสู่หน้าหลักทันทีเมื่อเปิดโปรแกรมครั้งถัดไป");
  p.text(FontId::Semi14, kWhite, {250, 180, 620, 200}, "สิทธิ์ผู้ดูแลระบบ (Administrator / WinTun)");
  // The button's caption, its panel and its click region each test state.elevated. The three have
  // to agree, or a button would be drawn that does not react.
  if (state.elevated) {
    p.text(FontId::Small12, kGreen, {250, 200, 620, 218}, "เปิดสิทธิ์ Administrator แล้ว พร้อมสร้างอุโมงค์เกม");
  } else {
    p.text(FontId::Small12, kAmber, {250, 200, 620, 218}, "ยังไม่ได้เปิดสิทธิ์ (จะขออนุญาต UAC อัตโนมัติตอนกดเชื่อมต่อ)");
    p.text(FontId::Caps11, kAmber, {646, 180, 778, 210}, "เปิดสิทธิ์ Admin", text_flags::kCenter);
  }
}

void paint_account_texts(LogicalPainter& p, const WindowState& state, const PageView& view) {
  p.text(FontId::Semi14, kWhite, {250, 250, 760, 272}, "บัญชีผู้ใช้และการเชื่อมต่อเซิร์ฟเวอร์");
  p.text(FontId::Body13, kGrey, {250, 278, 760, 300},
         fmt::format("ชื่อบัญชี: {}  ({})", view.display_name.empty() ? "-" : view.display_name,
                     view.user_name.empty() ? "Beta Account" : view.user_name));
  p.text(FontId::Small12, kDim, {250, 316, 600, 342}, fmt::format("เซิร์ฟเวอร์ควบคุม: {}", state.config.api_base_url));
  p.text(FontId::Caps11, kWhite, {616, 314, 778, 344}, "เปิดเว็บพอร์ทัล ↗", text_flags::kCenter);
}

// The ping is optional. Server "X" with 43 gives "Player.log: X (43 ms)"; without a ping the
// brackets go too.
std::string log_line(const TunnelStatusView& tunnel) {
  if (tunnel.game_ping_ms) return fmt::format("Player.log: {} ({} ms)", tunnel.game_server, *tunnel.game_ping_ms);
  return fmt::format("Player.log: {}", tunnel.game_server);
}

void paint_diagnostics(LogicalPainter& p, const PageView& view) {
  p.text(FontId::Semi14, kWhite, {250, 388, 760, 410}, "ข้อมูลทางเทคนิคและการตรวจสอบ (Diagnostics)");
  // The colour follows the unrounded figure while the text rounds to one decimal, so 19.96 is
  // green and prints as 20.0.
  p.text(FontId::Small12, view.working_set_mib < kWorkingSetPromiseMib ? kGreen : kAmber, {250, 416, 776, 436},
         fmt::format("หน่วยความจำ (RAM): {:.1f} MB (Zero-Bloatware < 20 MB)   •   เวอร์ชัน: v0.4.0",
                     view.working_set_mib));
  const TunnelStatusView& t = view.tunnel;
  // The counters become doubles before the division, so the result is rounded and not cut off:
  // 1700 bytes are 1.66 and print as 2 KB.
  p.text(FontId::Small12, kGrey, {250, 444, 776, 464},
         fmt::format("Split-Tunnel Routes: {} เส้นทาง (+{} จาก Player.log)   •   TX {:.0f} KB / RX {:.0f} KB",
                     t.route_count, t.learned_routes, static_cast<double>(t.tx_bytes) / 1024,
                     static_cast<double>(t.rx_bytes) / 1024));
  p.text(FontId::Small12, kDim, {250, 472, 776, 496}, log_line(t));
}

}  // namespace

PageRegions settings_page_regions(const WindowState& state) {
  using K = PageActionKind;
  PageRegions regions = {
      {hit_rect(kFilterToggle), {K::ToggleFilter}},
      {hit_rect(kRememberToggle), {K::ToggleRememberMe}},
  };
  // An elevated process gets no entry here, so a click in that corner matches nothing in this
  // page's table.
  if (!state.elevated) regions.push_back({kElevateButton, {K::RelaunchElevated}});
  regions.push_back({kPortalButton, {K::OpenPortal}});
  return regions;
}

void paint_settings_page_shapes(LogicalPainter& p, const WindowState& state, const PageView&) {
  // Each card is drawn before what lies on it, because later shapes cover earlier ones. The cards
  // span 66 to 224, 238 to 362 and 376 to 520, with 14 between them.
  card(p, 66, 158);
  p.line(250, 124, 780, 124, 0xFF1E1E2A, 1);
  p.line(250, 172, 780, 172, 0xFF1E1E2A, 1);
  draw_toggle(p.canvas(), kFilterToggle, state.config.enforce_l4_filter, p.dpi());
  draw_toggle(p.canvas(), kRememberToggle, state.config.remember_me, p.dpi());
  // The fill's alpha of 0x26 is about 15 percent, so the card stays visible through the button.
  if (!state.elevated) p.panel(646, 180, 132, 30, 8, 0x26F59E0B, Border{0xFFF59E0B, 1});
  card(p, 238, 124);
  p.panel(616, 314, 162, 30, 8, 0xFF1B1B26, Border{0xFF3A3A4E, 1});
  card(p, 376, 144);
}

void paint_settings_page_texts(LogicalPainter& p, const WindowState& state, const PageView& view) {
  paint_switch_texts(p, state);
  paint_account_texts(p, state, view);
  paint_diagnostics(p, view);
}

}  // namespace velkar::ui
