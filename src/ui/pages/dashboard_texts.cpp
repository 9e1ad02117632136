// The dashboard's texts: game card, region and node choice, the state's headline,
// the pills and the live figures.
#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "ui/pages/balance_text.hpp"
#include "ui/pages/pages.hpp"
#include "ui/palette.hpp"
#include "util/text.hpp"

namespace velkar::ui {
namespace {

// Both parts own their text, so a formatted string and a copied tunnel message can be returned
// alike.
struct Headline {
  std::string title;
  std::string detail;
};

// Missing elevation wins over the tunnel's message: until the window is elevated the detail
// explains the rights prompt, and a message left by the tunnel stays unseen.
Headline idle_headline(const WindowState& state, const PageView& view) {
  if (!state.elevated) return {"พร้อมเชื่อมต่อลดปิงเกม", "คลิกปุ่มสีแดงเพื่อขอสิทธิ์ Admin และเปิดอุโมงค์เกมอัตโนมัติ"};
  return {"พร้อมเชื่อมต่อลดปิงเกม", view.tunnel.message.empty()
                                        ? "กดปุ่มสีแดงก่อนเข้าเกม ROB RUN เพื่อล็อกเส้นทางที่เสถียรที่สุด"
                                        : view.tunnel.message};
}

// Connecting and Connected use fixed wording and ignore the tunnel's message. Failback shows that
// message as it is, so an empty one leaves the detail line blank. Disconnected leaves the switch
// for the idle text.
Headline headline(const WindowState& state, const PageView& view) {
  switch (view.tunnel.state) {
    case ConnectionState::Connecting:
      return {"กำลังเปิดอุโมงค์ความเร็วสูง...", "กำลังตั้งค่าเส้นทางเฉพาะเกม ROB RUN (ใช้เวลาประมาณ 1-2 วินาที)"};
    case ConnectionState::Connected: {
      // Both branches yield a temporary string, which the const reference keeps alive to the end
      // of this block, past the format call that reads it.
      const std::string& label = view.tunnel.node_label.empty() ? std::string("Velkar Relay") : view.tunnel.node_label;
      return {"เชื่อมต่อแล้ว • ปิงนิ่งพร้อมลุย", fmt::format("เร่งความเร็วโซน {} ผ่าน {} • ไมค์และเว็บวิ่งตรงปกติ",
                                                           ascii_upper(state.selected_region), label)};
    }
    case ConnectionState::Failback:
      return {"พบปัญหาการเชื่อมต่อ", view.tunnel.message};
    case ConnectionState::Disconnected:
      break;
  }
  return idle_headline(state, view);
}

// The automatic choice shows the ranked label, or a fixed text before there is one. A node picked
// by hand shows its name.
std::string node_row_text(const WindowState& state, const PageView& view) {
  if (state.selected_node == "auto") {
    // Until a node ranks, the account holds a stand-in label; the row has its own.
    if (!view.best_node) return "โหนด: Auto (เลือกเร็วสุด)  ›";
    // The ranked label already starts with the row's own "Auto: ".
    std::string_view label = view.auto_label;
    // The view is cut by the six characters of the prefix, which the format string puts back, so
    // "Auto: X" comes out once rather than as "Auto: Auto: X". A label without the prefix passes
    // unchanged.
    if (label.starts_with("Auto: ")) label.remove_prefix(6);
    return fmt::format("Auto: {}  ›", label);
  }
  // The chosen id may be absent from the current list, for example before the list has arrived.
  // The end check then shows the raw id instead of reading through an invalid iterator.
  const auto node = std::ranges::find(view.nodes, state.selected_node, &RelayNodeInfo::id);
  return fmt::format("โหนด: {}  ›", node != view.nodes.end() ? node->name : state.selected_node);
}

void paint_game_and_choices(LogicalPainter& p, const WindowState& state, const PageView& view) {
  p.text(FontId::Title24, kWhite, {250, 82, 314, 146}, "RR", text_flags::kCenter);
  p.text(FontId::Title20, kWhite, {328, 82, 550, 110}, "ROB RUN");
  p.text(FontId::Caps11, kGreen, {328, 114, 402, 134}, "EAC SAFE", text_flags::kCenter);
  p.text(FontId::Caps11, kRed, {408, 114, 502, 134}, "SPLIT-TUNNEL", text_flags::kCenter);
  // Any value other than "eu" lights the US side, the same rule paint_choices uses for the panels,
  // so text and frame agree.
  const bool eu = state.selected_region == "eu";
  p.text(FontId::Semi14, eu ? kWhite : kGrey, {568, 82, 676, 114}, "EU ยุโรป", text_flags::kCenter);
  p.text(FontId::Semi14, eu ? kGrey : kWhite, {682, 82, 782, 114}, "US อเมริกา", text_flags::kCenter);
  p.text(FontId::Caps11, kWhite, {578, 122, 772, 148}, node_row_text(state, view));
}

// The first pill has three readings in order of priority: the connection time while connected,
// otherwise whether the window is elevated. The elevation text is thus hidden during a connection.
void paint_connect_texts(LogicalPainter& p, const WindowState& state, const PageView& view) {
  const Headline h = headline(state, view);
  p.text(FontId::Title20, kWhite, {398, 198, 780, 228}, h.title);
  p.text(FontId::Body13, kGrey, {398, 232, 780, 272}, h.detail, text_flags::kWordBreak);
  const RectI first{398, 282, 558, 310};
  if (view.tunnel.state == ConnectionState::Connected) {
    const std::uint64_t secs = view.tunnel.connected_secs;
    // 3725 seconds give 3725 / 3600 = 1, 62 % 60 = 2 and 5, shown as 01:02:05. Hours are not
    // wrapped at a day, so 90000 seconds read 25:00:00.
    p.text(FontId::Caps11, kGreen, first,
           fmt::format("เวลาเชื่อมต่อ {:02}:{:02}:{:02}", secs / 3600, secs / 60 % 60, secs % 60), text_flags::kCenter);
  } else if (state.elevated) {
    p.text(FontId::Caps11, kGreen, first, "สิทธิ์ระบบ: พร้อมใช้งาน", text_flags::kCenter);
  } else {
    p.text(FontId::Caps11, kAmber, first, "ต้องการสิทธิ์ Admin (UAC)", text_flags::kCenter);
  }
  // "Offline" stands for an unknown balance, whatever the tunnel's state. A balance of zero is a
  // known value and is shown as hours.
  const auto& balance = view.tunnel.balance_secs;
  p.text(FontId::Caps11, kWhite, {566, 282, 660, 310},
         balance ? fmt::format("{} ชม.", balance_hours(*balance)) : std::string("Offline"), text_flags::kCenter);
  p.text(FontId::Caps11, kWhite, {668, 282, 776, 310}, "+ เติมชั่วโมง", text_flags::kCenter);
}

// The log watcher leaves "-" until the game names its server.
bool game_reported(const TunnelStatusView& tunnel) { return !tunnel.game_server.empty() && tunnel.game_server != "-"; }

// The sources are tried from best to weakest: the ping the game itself reports, then the last
// measured round trip, marked with "~" as approximate, then dashes.
void paint_ping_box(LogicalPainter& p, const PageView& view) {
  std::string value = "-- ms";
  std::string caption = "กำลังวัดปิงไปยังเซิร์ฟเวอร์เกม";
  if (view.tunnel.game_ping_ms) {
    value = fmt::format("{} ms", *view.tunnel.game_ping_ms);
    // The large figure comes from the tunnel status but the average from the ping statistics, so
    // one can be present without the other. An average of 0 means there is none yet, and the
    // caption leaves it out.
    caption = view.ping.avg_ms > 0 ? fmt::format("PING ล่าสุด • เฉลี่ย {:.0f} ms", view.ping.avg_ms)
                                   : std::string("PING ล่าสุดจากเกม");
  } else if (view.ping.last_rtt_ms) {
    value = fmt::format("~{} ms", *view.ping.last_rtt_ms);
    caption = "PING ไปยังเซิร์ฟเวอร์เกม";
  }
  p.text(FontId::Mono26, kWhite, {260, 382, 404, 412}, value);
  p.text(FontId::Caps11, kDim, {260, 412, 410, 430}, caption);
}

void paint_jitter_and_loss(LogicalPainter& p, const PageView& view) {
  // A positive average serves as the sign that samples exist. Without it jitter and loss show
  // dashes, since a green "0%" before the first answer would look like a good result.
  const bool measured = view.ping.avg_ms > 0;
  p.text(FontId::Mono13, kWhite, {256, 446, 322, 466},
         measured ? fmt::format("{:.1f} ms", view.ping.jitter_ms) : std::string("-- ms"));
  p.text(FontId::Caps11, kDim, {256, 466, 322, 482}, "JITTER");
  const RectI loss{342, 446, 408, 466};
  if (!measured) {
    p.text(FontId::Mono13, kGrey, loss, "--%");
  } else if (view.ping.loss_pct > 0) {
    p.text(FontId::Mono13, kRed, loss, fmt::format("{:.0f}%", view.ping.loss_pct));
  } else {
    p.text(FontId::Mono13, kGreen, loss, "0%");
  }
  p.text(FontId::Caps11, kDim, {342, 466, 408, 482}, "LOSS");
}

void paint_live_texts(LogicalPainter& p, const PageView& view) {
  p.text(FontId::Semi14, kWhite, {248, 350, 520, 372}, "คุณภาพการเชื่อมต่อสด (Live)");
  // This depends on the reported server name alone and not on the connection state, so the label
  // can turn green while the tunnel is down.
  if (game_reported(view.tunnel)) {
    p.text(FontId::Caps11, kGreen, {530, 352, 780, 372}, "สถานะเกม: ตรวจพบห้องเกมแล้ว", text_flags::kRight);
  } else {
    p.text(FontId::Caps11, kDim, {530, 352, 780, 372}, "สถานะเกม: รอเปิด ROB RUN", text_flags::kRight);
  }
  paint_ping_box(p, view);
  paint_jitter_and_loss(p, view);
  p.text(FontId::Small12, kGrey, {268, 492, 780, 514},
         "แยกท่อเฉพาะเกม ROB RUN เท่านั้น • เสียงไมค์ Discord และเว็บทั่วไปวิ่งเน็ตบ้านตรง 100%");
}

}  // namespace

// The three parts write into separate cards whose rectangles do not overlap, so their order is
// free. Their coordinates repeat those of the panels in the shape pass and have to move with them.
void paint_dashboard_texts(LogicalPainter& p, const WindowState& state, const PageView& view) {
  paint_game_and_choices(p, state, view);
  paint_connect_texts(p, state, view);
  paint_live_texts(p, view);
}

}  // namespace velkar::ui
