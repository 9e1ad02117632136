// Page 2: the balance, the three packs and the order's PromptPay QR.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string>

#include "ui/kit.hpp"
#include "ui/pages/pages.hpp"
#include "ui/pages/qr_plate.hpp"
#include "ui/palette.hpp"

namespace velkar::ui {
namespace {

constexpr Argb kAccent = 0xFFE50914;
constexpr Argb kCardFill = 0xFF14141D;
constexpr Argb kButtonFill = 0xFF1B1B26;
constexpr Argb kButtonEdge = 0xFF3A3A4E;
constexpr Argb kEdge = 0xFF262634;
constexpr Argb kRedTop = 0xFFFF2A36;
constexpr Argb kRedBottom = 0xFFA50A14;
constexpr Argb kQrDark = 0xFF0C0C10;
// Index into kPacks of the highlighted card, STANDARD. Reordering the packs means changing this as
// well.
constexpr std::size_t kPopular = 1;

struct Pack {
  const char* name;
  const char* price;
  const char* hours;
  const char* per_hour;
  const char* features;
  // The card's logical box. It is the click region and also the origin for the card's shapes and
  // texts, so one edit moves all of them. Three cards of 178 with gaps of 14 fill 562, the width
  // of the balance panel above.
  HitRect card;
};

// By card; the ids sent for them are kPackIds.
constexpr std::array<Pack, 3> kPacks = {{
    {"STARTER", "29฿", "30 ชั่วโมง", "~0.97 บ./ชม.", "เหมาะสำหรับลองลดปิง\nไม่มีวันหมดอายุ\nใช้ได้ทุกโหนด EU/US",
     {234, 152, 412, 434}},
    {"STANDARD", "59฿", "80 ชั่วโมง", "~0.74 บ./ชม.", "คุ้มค่าสำหรับสายเล่นประจำ\nไม่มีวันหมดอายุ\nใช้ได้ทุกโหนด EU/US",
     {426, 152, 604, 434}},
    {"GRINDER", "99฿", "160 ชั่วโมง", "~0.62 บ./ชม.", "ถูกสุดสำหรับสายลุยยาว\nไม่มีวันหมดอายุ\nแชร์ใช้เกมใหม่ในอนาคต",
     {618, 152, 796, 434}},
}};

float as_float(int v) { return static_cast<float>(v); }

// A missing balance gives the offline label, which keeps it apart from a known balance of zero.
std::string balance_text(const std::optional<std::int64_t>& balance_secs) {
  if (!balance_secs) return "โหมดออฟไลน์";
  // A negative balance shows as zero; without the clamp the division and the remainder would print
  // minus signs.
  const std::int64_t secs = std::max<std::int64_t>(*balance_secs, 0);
  // The remainder is taken before the division by 60, and leftover seconds are dropped: 3959
  // seconds are 1 hour and 359 / 60 = 5 minutes, printed as 05.
  return fmt::format("{} ชั่วโมง {:02} นาที", secs / 3600, secs % 3600 / 60);
}

// The popular card looks the same with or without the pointer on it, since its accent edge and red
// button are fixed. The other cards take on an accent edge and the red button while hovered.
void paint_pack_shapes(LogicalPainter& p, const WindowState& state, std::size_t index) {
  const HitRect& c = kPacks[index].card;
  const bool popular = index == kPopular;
  const bool hovered = c.contains(state.mouse);
  const float w = as_float(c.right - c.left), h = as_float(c.bottom - c.top);
  if (popular) {
    p.gradient_panel(as_float(c.left), as_float(c.top), w, h, 14, 0xFF220F14, kCardFill, GradientMode::Vertical,
                     Border{kAccent, 1.5f});
    // The badge is centred on the card: (178 - 90) / 2 = 44. The caption in paint_pack_texts uses
    // the same box, from l + 44 to l + 134.
    p.panel(as_float(c.left + 44), as_float(c.top + 14), 90, 22, 11, kAccent);
  } else {
    // The same colour at both ends makes this a flat fill.
    p.gradient_panel(as_float(c.left), as_float(c.top), w, h, 14, kCardFill, kCardFill, GradientMode::Vertical,
                     Border{hovered ? kAccent : kEdge, 1});
  }
  // The button keeps 16 from the sides and, being 36 high, 16 from the bottom. On the first card
  // it covers x 250 to 396 and y 382 to 418, the box paint_pack_texts writes its caption into.
  const float bx = as_float(c.left + 16), by = as_float(c.bottom - 52), bw = w - 32;
  if (popular || hovered) {
    p.gradient_panel(bx, by, bw, 36, 9, kRedTop, kRedBottom, GradientMode::Vertical);
  } else {
    p.panel(bx, by, bw, 36, 9, kButtonFill, Border{kButtonEdge, 1});
  }
}

void paint_pack_texts(LogicalPainter& p, const PageView& view, std::size_t index) {
  const Pack& pack = kPacks[index];
  const int l = pack.card.left, t = pack.card.top, r = pack.card.right, b = pack.card.bottom;
  const unsigned centre = text_flags::kCenter;
  if (index == kPopular) p.text(FontId::Caps11, kWhite, {l + 44, t + 14, l + 134, t + 36}, "ยอดนิยม", centre);
  p.text(FontId::Semi14, kGrey, {l, t + 48, r, t + 70}, pack.name, centre);
  p.text(FontId::Title24, kWhite, {l, t + 76, r, t + 114}, pack.price, centre);
  p.text(FontId::Semi14, kRed, {l, t + 116, r, t + 142}, pack.hours, centre);
  p.text(FontId::Small12, kGreen, {l, t + 144, r, t + 164}, pack.per_hour, centre);
  // The strings bring their own line breaks, and kWordBreak also wraps a line wider than the box.
  // The box ends 2 above the button.
  p.text(FontId::Small12, kGrey, {l + 12, t + 168, r - 12, b - 54}, pack.features, centre | text_flags::kWordBreak);
  // The busy flag belongs to the page and not to one pack, so all three cards change their caption
  // while an order is being created.
  p.text(FontId::Semi14, kWhite, {l + 16, b - 52, r - 16, b - 16},
         view.topup_busy ? "กำลังสร้าง QR..." : "สร้าง QR พร้อมเพย์", centre);
}

void paint_order_shapes(LogicalPainter& p, const TopupOrderResp& order) {
  p.panel(234, 152, 562, 350, 14, kCardFill, Border{0xBEE50914, 1.2f});
  p.panel(258, 188, 204, 204, 12, 0xFFF8F8FC);
  // The plate has to be painted before the modules, which would otherwise vanish under it.
  // qr_dark_modules answers in device pixels, so the squares go straight to the canvas and are not
  // scaled a second time.
  for (const QrModuleRect& m : qr_dark_modules(order.qr_matrix, p.scale())) {
    fill_rect(p.canvas(), m.x, m.y, m.size, m.size, kQrDark);
  }
  p.panel(258, 404, 204, 28, 7, 0xFF113566);
  // This button and the next cover the CheckBalance and ChangePack regions of topup_page_regions:
  // 484 + 162 = 646 and 656 + 120 = 776. Their captions repeat the same boxes.
  p.gradient_panel(484, 372, 162, 40, 9, kRedTop, kRedBottom, GradientMode::Vertical);
  p.panel(656, 372, 120, 40, 9, kButtonFill, Border{kButtonEdge, 1});
}

void paint_order_texts(LogicalPainter& p, const TopupOrderResp& order) {
  const unsigned centre = text_flags::kCenter;
  p.text(FontId::Caps11, kWhite, {258, 404, 462, 432}, "THAI QR PAYMENT • PROMPTPAY", centre);
  p.text(FontId::Title20, kWhite, {484, 188, 776, 218}, "สแกนจ่ายผ่านพร้อมเพย์");
  p.text(FontId::Title24, kRed, {484, 224, 776, 258}, fmt::format("{:.2f} บาท", order.amount_thb));
  p.text(FontId::Semi14, kGreen, {484, 260, 776, 282},
         fmt::format("รับเพิ่ม +{} ชั่วโมง (ไม่มีวันหมดอายุ)", order.hours));
  p.text(FontId::Mono13, kGrey, {484, 290, 776, 310}, fmt::format("รหัสคำสั่งซื้อ: {}", order.order_id));
  p.text(FontId::Small12, kGrey, {484, 316, 776, 362},
         "เปิดแอปธนาคารสแกน QR ด้านซ้าย เมื่อโอนและระบบยืนยันยอดแล้ว กดปุ่มตรวจสอบยอดเครดิตได้ทันที",
         text_flags::kWordBreak);
  p.text(FontId::Semi14, kWhite, {484, 372, 646, 412}, "ตรวจสอบยอดเครดิต", centre);
  p.text(FontId::Semi14, kWhite, {656, 372, 776, 412}, "← เปลี่ยนแพ็ก", centre);
  p.text(FontId::Small12, kGrey, {484, 424, 668, 452}, "หรือเปิดหน้าชำระเงินบนเว็บเบราว์เซอร์ ↗");
}

}  // namespace

// The two header buttons are there in either state. Below them the table follows view.order just
// as the painters do, so with the same view the regions match what is on screen.
PageRegions topup_page_regions(const PageView& view) {
  using K = PageActionKind;
  PageRegions regions = {
      {{552, 82, 660, 114}, {K::RefreshAccount}},
      {{668, 82, 782, 114}, {K::OpenPortal}},
  };
  if (!view.order) {
    // The whole card orders its pack, not just the button drawn on it. The action carries the
    // card's index in kPacks.
    for (int i = 0; i < static_cast<int>(kPacks.size()); ++i) regions.push_back({kPacks[i].card, {K::OrderPack, i}});
  } else {
    regions.push_back({{484, 372, 646, 412}, {K::CheckBalance}});
    regions.push_back({{656, 372, 776, 412}, {K::ChangePack}});
    // This link has no panel of its own; its region is the box of the text painted in
    // paint_order_texts.
    regions.push_back({{484, 424, 668, 452}, {K::OpenPortal}});
  }
  return regions;
}

void paint_topup_page_shapes(LogicalPainter& p, const WindowState& state, const PageView& view) {
  p.gradient_panel(234, 66, 562, 70, 12, 0xFF181219, kCardFill, GradientMode::Horizontal, Border{kEdge, 1});
  p.panel(552, 82, 108, 32, 8, kButtonFill, Border{kButtonEdge, 1});
  p.panel(668, 82, 114, 32, 8, 0x2AE50914, Border{0xBEE50914, 1});
  if (view.order) {
    paint_order_shapes(p, *view.order);
  } else {
    for (std::size_t i = 0; i < kPacks.size(); ++i) paint_pack_shapes(p, state, i);
  }
}

void paint_topup_page_texts(LogicalPainter& p, const WindowState&, const PageView& view) {
  p.text(FontId::Small12, kGrey, {250, 76, 520, 94}, "เครดิตชั่วโมงคงเหลือ (ไม่มีวันหมดอายุ)");
  // The balance comes from the tunnel snapshot, not from the account or the order.
  p.text(FontId::Title20, kGreen, {250, 96, 540, 126}, balance_text(view.tunnel.balance_secs));
  p.text(FontId::Small12, kWhite, {552, 82, 660, 114}, "รีเฟรชยอด", text_flags::kCenter);
  p.text(FontId::Small12, kRed, {668, 82, 782, 114}, "เปิดเว็บพอร์ทัล ↗", text_flags::kCenter);
  if (view.order) {
    paint_order_texts(p, *view.order);
  } else {
    for (std::size_t i = 0; i < kPacks.size(); ++i) paint_pack_texts(p, view, i);
  }
  // Both texts can stand beside either view: an order that failed keeps the
  // earlier one on screen, and the registration notice asks for a pack.
  if (!view.topup_error.empty()) {
    // With the packs on screen this line stands below the cards, which end at 434. With an order
    // it falls inside the order's card, which reaches down to 502.
    p.text(FontId::Small12, kRed, {234, 448, 796, 474}, view.topup_error, text_flags::kCenter);
  }
  if (!view.topup_notice.empty()) p.text(FontId::Small12, kGreen, {258, 462, 776, 488}, view.topup_notice);
  p.text(FontId::Small12, kGrey, {234, 508, 796, 530},
         "รองรับ PromptPay ทุกธนาคาร • ไม่ผูกบัตร ไม่หักรายเดือนอัตโนมัติ • นับเวลาเฉพาะตอนเปิดเชื่อมต่อ",
         text_flags::kCenter);
}

}  // namespace velkar::ui
