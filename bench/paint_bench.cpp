// One full paint of each screen of the window through the Linux canvas (cairo
// shapes, shaped text) into an off-screen surface of the window's size, at 96 and
// 144 DPI. The busiest states: a connected dashboard with a full ping chart, five
// node rows, an order with a 29-row QR. Each paint also finds the single-line
// texts that do not fit their box, as the window's paints do.
#include <benchmark/benchmark.h>

#include "platform/canvas_surface.hpp"
#include "ui/pages/pages.hpp"
#include "ui/sign_in_screen.hpp"

namespace velkar::ui {
namespace {

class NoFields final : public WindowHost {
 public:
  std::string edit_text(EditId) const override { return {}; }
  void set_edit_text(EditId, std::string_view) override {}
  void show_edit(EditId, bool) override {}
  void focus_edit(EditId) override {}
  void set_edit_masked(EditId, bool) override {}
  void invalidate() override {}
  void close() override {}
  void minimise() override {}
  void start_drag() override {}
  void set_hand_cursor(bool) override {}
  bool open_url(std::string_view) override { return true; }
  bool relaunch_elevated() override { return false; }
};

PageView busy_view() {
  PageView v;
  v.tunnel.state = ConnectionState::Connected;
  v.tunnel.message = "เชื่อมต่ออุโมงค์ Frankfurt 1 แล้ว";
  v.tunnel.node_label = "Frankfurt 1";
  v.tunnel.game_server = "192.0.2.10:36005";
  v.tunnel.game_ping_ms = 38;
  v.tunnel.balance_secs = 7 * 3600 + 120;
  v.tunnel.connected_secs = 4000;
  v.tunnel.route_count = 4;
  v.tunnel.tx_bytes = 1 << 20;
  v.tunnel.rx_bytes = 3 << 20;
  v.display_name = "Ann";
  v.user_name = "ann";
  v.ping = {38, 40.5f, 2.1f, 0};
  for (int i = 0; i < 60; ++i) v.ping_history.push_back(i % 13 == 0 ? std::nullopt : std::optional<std::uint32_t>(35 + i % 9));
  for (int i = 0; i < 7; ++i) {
    NodeRank rank;
    rank.node.id = "eu-" + std::to_string(i);
    rank.node.name = "Frankfurt " + std::to_string(i);
    rank.node.region = "eu";
    rank.node.country = "DE";
    rank.local_rtt_ms = 20.0f + 40.0f * static_cast<float>(i);
    v.ranking.push_back(rank);
    v.nodes.push_back(rank.node);
  }
  v.best_node = "eu-0";
  v.auto_label = "Auto: Frankfurt 0 (~20 ms)";
  TopupOrderResp order;
  order.order_id = "ord-123456";
  order.amount_thb = 59;
  order.hours = 80;
  for (int r = 0; r < 29; ++r) {
    std::string row;
    for (int c = 0; c < 29; ++c) row += ((r * 7 + c * 3) % 5 < 2) ? '1' : '0';
    order.qr_matrix.push_back(row);
  }
  v.order = order;
  return v;
}

void paint_page(benchmark::State& bench, Page page, int dpi) {
  const Scale scale(dpi);
  auto surface = os::create_canvas_surface(scale.px(kLogicalWidth), scale.px(kLogicalHeight), dpi);
  if (!surface) return bench.SkipWithError(surface.error().c_str());
  WindowState state;
  state.signed_in = true;
  state.elevated = true;
  state.dpi = dpi;
  state.page = page;
  const PageView view = busy_view();
  TextFit fit;  // as the window keeps it: texts that do not fit are found each paint
  for (auto _ : bench) {
    auto canvas = (*surface)->begin_paint();
    fit.begin_paint(dpi);
    paint_signed_in(*canvas, state, view, &fit);
    paint_text_tip(*canvas, dpi, state.mouse, fit);
  }
}

void paint_sign_in(benchmark::State& bench, int dpi) {
  const Scale scale(dpi);
  auto surface = os::create_canvas_surface(scale.px(kLogicalWidth), scale.px(kLogicalHeight), dpi);
  if (!surface) return bench.SkipWithError(surface.error().c_str());
  WindowState state;
  state.dpi = dpi;
  NoFields host;
  SignInView view;
  view.message = "ชื่อผู้ใช้หรือรหัสผ่านไม่ถูกต้อง";
  TextFit fit;
  for (auto _ : bench) {
    auto canvas = (*surface)->begin_paint();
    fit.begin_paint(dpi);
    paint_sign_in_screen(*canvas, state, host, view, &fit);
    paint_text_tip(*canvas, dpi, state.mouse, fit);
  }
}

BENCHMARK_CAPTURE(paint_sign_in, 96dpi, 96)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(paint_page, dashboard_96dpi, Page::Dashboard, 96)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(paint_page, nodes_96dpi, Page::Nodes, 96)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(paint_page, topup_order_96dpi, Page::Topup, 96)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(paint_page, settings_96dpi, Page::Settings, 96)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(paint_page, dashboard_144dpi, Page::Dashboard, 144)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(paint_page, topup_order_144dpi, Page::Topup, 144)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velkar::ui
