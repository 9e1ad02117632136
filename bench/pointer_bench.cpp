// What one pointer move costs the window controller on a signed-in page: the
// hot-spot and hover tests (click tables over a copy of the shared records) on a
// path across the whole window, with the system's working-set reader wired in as
// in the program. The nodes page with five rows and the top-up page with an order.
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/os.hpp"
#include "ui/pages/pages.hpp"
#include "ui/window_controller.hpp"

namespace velkar::ui {
namespace {

class QuietHost final : public WindowHost {
 public:
  std::string edit_text(EditId) const override { return {}; }
  void set_edit_text(EditId, std::string_view) override {}
  void show_edit(EditId, bool) override {}
  void focus_edit(EditId) override {}
  void set_edit_masked(EditId, bool) override {}
  void invalidate() override { ++invalidations; }
  void close() override {}
  void minimise() override {}
  void start_drag() override {}
  void set_hand_cursor(bool) override {}
  bool open_url(std::string_view) override { return true; }
  bool relaunch_elevated() override { return false; }
  int invalidations = 0;
};

void fill_records(WindowState& state) {
  AccountView& account = *state.shared.account;
  for (int i = 0; i < 7; ++i) {
    NodeRank rank;
    rank.node.id = "eu-" + std::to_string(i);
    rank.node.name = "Frankfurt " + std::to_string(i);
    rank.node.region = "eu";
    rank.node.country = "DE";
    rank.local_rtt_ms = 20.0f + 40.0f * static_cast<float>(i);
    account.ranking.push_back(rank);
    account.nodes.push_back(rank.node);
  }
  account.best_node = "eu-0";
  account.auto_label = "Auto: Frankfurt 0 (~20 ms)";
  TopupOrderResp order;
  order.order_id = "ord-123456";
  for (int r = 0; r < 29; ++r) order.qr_matrix.push_back(std::string(29, '1'));
  state.shared.topup->order = order;
  for (int i = 0; i < 60; ++i) state.shared.ping_stats->history.push_back(35u + static_cast<std::uint32_t>(i % 9));
}

std::vector<LogicalPoint> path_across_window() {
  std::vector<LogicalPoint> path;
  for (int i = 0; i < 100; ++i) path.push_back({10 + i * 8, 20 + (i * 37) % 500});
  return path;
}

void pointer_moves(benchmark::State& bench, Page page) {
  WindowState state;
  state.signed_in = true;
  state.elevated = true;
  state.page = page;
  fill_records(state);
  QuietHost host;
  WindowWorkers workers;
  workers.working_set_mib = os::working_set_mib;
  workers.now = [] { return std::chrono::steady_clock::now(); };
  WindowController controller(state, host, std::move(workers));
  const auto path = path_across_window();
  std::size_t i = 0;
  for (auto _ : bench) {
    controller.on_mouse_move(path[i]);
    i = (i + 1) % path.size();
  }
  bench.counters["repaints_per_move"] =
      benchmark::Counter(static_cast<double>(host.invalidations) / static_cast<double>(bench.iterations()));
}

BENCHMARK_CAPTURE(pointer_moves, nodes_page, Page::Nodes)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(pointer_moves, topup_order, Page::Topup)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(pointer_moves, settings_page, Page::Settings)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velkar::ui
