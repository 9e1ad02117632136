// The frame around every signed-in page: sidebar, header, account card.
#include <algorithm>
#include <array>
#include <string>

#include <fmt/format.h>

#include "ui/kit.hpp"
#include "ui/pages/balance_text.hpp"
#include "ui/pages/pages.hpp"
#include "ui/palette.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace velkar::ui {
namespace {

// Text and shapes have separate colours because the canvas takes them in different byte orders,
// ColorRef as 0x00BBGGRR and Argb as 0xAARRGGBB.
struct StateLook {
  const char* text;
  ColorRef text_color;
  Argb color;  // opaque; the pill takes its fill and outline from it
};

// Indexed by the numeric value of ConnectionState, so the order of the rows must follow the enum
// and a new state needs a row here.
constexpr std::array<StateLook, 4> kStateLooks = {{
    {"พร้อมใช้งาน", kGrey, 0xFFA4A6B6},
    {"กำลังเชื่อมต่อ", kAmber, 0xFFF59E0B},
    {"เชื่อมต่อแล้ว", kGreen, 0xFF22C55E},
    {"สลับสำรอง", kRed, 0xFFF83844},
}};

constexpr int kItemLeft = kSidebarItemLeft;
constexpr int kItemWidth = kSidebarItemWidth;
constexpr int kItemHeight = kSidebarItemHeight;
constexpr HitRect kSignOutButton{24, 486, 188, 514};

// Replaces the alpha instead of blending it: 0xFF22C55E with 0x24 becomes 0x2422C55E.
constexpr Argb with_alpha(Argb color, std::uint32_t alpha) { return (alpha << 24) | (color & 0x00FFFFFF); }

const StateLook& state_look(ConnectionState state) { return kStateLooks[static_cast<std::size_t>(state)]; }

int item_top(int k) { return sidebar_item_top(k); }

// Serves both the hover look and the click table, so an item lights up exactly where it can be
// clicked.
HitRect item_rect(int k) { return {kItemLeft, item_top(k), kItemLeft + kItemWidth, item_top(k) + kItemHeight}; }

// The first fill is opaque and covers the whole client area, so the frame has to be painted before
// anything else on the page. Positions are scaled but the two separator lines stay 1 device pixel
// wide.
void paint_frame(LogicalPainter& p) {
  Canvas& c = p.canvas();
  fill_rect(c, 0, 0, p.width(), p.height(), 0xFF0B0B10);
  fill_rect(c, 0, 0, p.s(212), p.height(), 0xFF0F0F16);
  draw_line(c, p.s(212), 0, p.s(212), p.height(), 0xFF262634, 1);
  draw_line(c, p.s(212), p.s(50), p.width(), p.s(50), 0xFF1C1C28, 1);
  fill_gradient_rect(c, p.width(), std::max(p.s(3), 2.0f), 0xFFFF2A36, 0xFFA50A14, GradientMode::Horizontal);
  draw_logo(c, p.s(18), p.s(18), p.s(34));
  p.panel(154, 24, 42, 18, 5, 0x2AE50914);
}

void paint_sidebar_item(LogicalPainter& p, const WindowState& state, const PageEntry& page) {
  const int k = static_cast<int>(page.id);
  const bool selected = state.page == page.id;
  const float top = static_cast<float>(item_top(k));
  const float centre = top + kItemHeight / 2.0f;
  if (selected) {
    p.gradient_panel(kItemLeft, top, kItemWidth, kItemHeight, 9, 0x38E50914, 0x12E50914, GradientMode::Horizontal,
                     Border{0x64E50914, 1});
    // Calls the kit directly because the bar's width is already in device pixels, held to at least
    // 3; p.panel would scale it a second time.
    fill_panel(p.canvas(), p.s(kItemLeft), p.s(centre - 11), std::max(p.s(3), 3.0f), p.s(22), p.s(2), 0xFFFF2A36);
  } else if (item_rect(k).contains(state.mouse)) {
    p.panel(kItemLeft, top, kItemWidth, kItemHeight, 9, 0xFF191924);
  }
  page.icon(p, kItemLeft + 13, centre - 8, selected ? 0xFFFF2A36 : 0xFF8C90A5);
}

void paint_account_card(LogicalPainter& p, const WindowState& state, const PageView& view) {
  p.panel(14, kAccountCardTop, 184, 114, 12, 0xFF14141D);
  // The circle covers 26 to 58 by 424 to 456, the very box paint_account_texts centres the avatar
  // letter in; the two must move together.
  p.gradient_circle(42, 440, 16, 0xFFFF2A36);
  const auto& balance = view.tunnel.balance_secs;
  // A missing balance is not a balance of zero: no value gives the neutral panel, while 0 seconds
  // gives the amber one. paint_account_texts makes the same three-way choice for the text colours.
  if (!balance) {
    p.panel(24, 462, 164, 20, 6, 0xFF1B1B26, Border{0xFF262634, 1});
  } else if (full_hour_left(*balance)) {
    p.panel(24, 462, 164, 20, 6, 0x2422C55E, Border{0x7822C55E, 1});
  } else {
    p.panel(24, 462, 164, 20, 6, 0x26F59E0B, Border{0x8CF59E0B, 1});
  }
  if (kSignOutButton.contains(state.mouse)) {
    p.panel(24, 486, 164, 28, 7, 0xFF2A161C, Border{0xBEE50914, 1});
  } else {
    p.panel(24, 486, 164, 28, 7, 0xFF1B1B26, Border{0xFF262634, 1});
  }
}

// Radius 13 is half the height of 26, so the ends are round. The dot is centred at 12 + 13 = 25
// and ends at x 615, leaving 5 pixels before the state text at 620.
void paint_state_pill(LogicalPainter& p, const PageView& view) {
  const Argb color = state_look(view.tunnel.state).color;
  p.panel(596, 12, 132, 26, 13, with_alpha(color, 0x24), Border{with_alpha(color, 0x78), 1});
  p.circle(611, 25, 4, color);
}

// The name from the view wins over the saved one, and the fixed fallback means the result is not
// empty, which avatar_letter relies on.
std::string shown_name(const WindowState& state, const PageView& view) {
  if (!view.display_name.empty()) return view.display_name;
  if (!state.config.saved_display_name.empty()) return state.config.saved_display_name;
  return "Gamer";
}

// Takes the whole first code point, not the first byte: a Thai letter is three bytes in UTF-8, and
// cutting it would leave invalid text. "Gamer" gives "G".
std::string avatar_letter(std::string_view name) {
  return ascii_upper(name.substr(0, decode_utf8_at(name, 0).length));
}

void paint_account_texts(LogicalPainter& p, const WindowState& state, const PageView& view) {
  const std::string name = shown_name(state, view);
  p.text(FontId::Semi14, kWhite, {26, 424, 58, 456}, avatar_letter(name), text_flags::kCenter);
  p.text(FontId::Semi14, kWhite, {66, 422, 190, 442}, name);
  if (!view.user_name.empty()) p.text(FontId::Caps11, kDim, {66, 441, 190, 457}, fmt::format("@{}", view.user_name));
  const auto& balance = view.tunnel.balance_secs;
  if (balance) {
    p.text(FontId::Caps11, full_hour_left(*balance) ? kGreen : kAmber, {24, 462, 188, 482},
           fmt::format("คงเหลือ {} ชม.", balance_hours(*balance)), text_flags::kCenter);
  } else {
    p.text(FontId::Caps11, kGrey, {24, 462, 188, 482}, "โหมดออฟไลน์", text_flags::kCenter);
  }
  p.text(FontId::Small12, kGrey, {24, 486, 188, 514}, "ออกจากระบบ", text_flags::kCenter);
}

}  // namespace

// Each sidebar entry carries its page id as the action's argument, the same number that places its
// rectangle. Sign-out comes last and uses the rectangle its hover look tests.
PageRegions chrome_regions() {
  PageRegions regions;
  for (const PageEntry& page : page_table()) {
    regions.push_back({item_rect(static_cast<int>(page.id)), {PageActionKind::ShowPage, static_cast<int>(page.id)}});
  }
  regions.push_back({kSignOutButton, {PageActionKind::SignOut}});
  return regions;
}

// Must run before paint_chrome_texts, since paint_frame's opaque background would cover any text
// already drawn.
void paint_chrome_shapes(LogicalPainter& p, const WindowState& state, const PageView& view) {
  paint_frame(p);
  for (const PageEntry& page : page_table()) paint_sidebar_item(p, state, page);
  paint_account_card(p, state, view);
  paint_state_pill(p, view);
}

void paint_chrome_texts(LogicalPainter& p, const WindowState& state, const PageView& view) {
  p.text(FontId::Bold16, kWhite, {62, 18, 152, 40}, "VELKAR");
  p.text(FontId::Caps11, kDim, {62, 38, 152, 54}, "v0.4 Desktop");
  p.text(FontId::Caps11, kRed, {154, 24, 196, 42}, "BETA", text_flags::kCenter);
  for (const PageEntry& page : page_table()) {
    const int top = item_top(static_cast<int>(page.id));
    p.text(FontId::Semi14, state.page == page.id ? kWhite : kGrey,
           {kItemLeft + 42, top, kItemLeft + kItemWidth, top + kItemHeight}, page.sidebar_label);
  }
  paint_account_texts(p, state, view);
  // The title box ends at 580, 16 pixels short of the state pill at 596, so a long title is cut
  // before it reaches the pill.
  p.text(FontId::Bold16, kWhite, {234, 12, 580, 38}, page_entry(state.page).title);
  const StateLook& look = state_look(view.tunnel.state);
  p.text(FontId::Caps11, look.text_color, {620, 12, 724, 38}, look.text);
}

}  // namespace velkar::ui
