#pragma once
// A copy of everything the signed-in pages read from the shared records, taken
// once per paint, click or pointer move, one lock at a time.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api_client/api_records.hpp"
#include "latency/ping_monitor.hpp"
#include "latency/ranking.hpp"
#include "tunnel/tunnel_status.hpp"
#include "ui/window_state.hpp"

namespace velkar::ui {

struct PageView {
  TunnelStatusView tunnel;

  std::string user_name;
  std::string display_name;
  std::vector<RelayNodeInfo> nodes;  // the account's whole list, every region
  std::vector<NodeRank> ranking;
  std::string auto_label;
  std::optional<std::string> best_node;
  bool account_loading = false;

  PingFigures ping;
  std::vector<std::optional<std::uint32_t>> ping_history;  // oldest first

  std::string topup_error;
  std::string topup_notice;
  std::optional<TopupOrderResp> order;
  bool topup_busy = false;

  // A connection runs or is being started: region and node choices wait.
  bool connection_exists = false;
  float working_set_mib = 0;
};

PageView page_view(const WindowState& state, float working_set_mib);

// The ranked nodes of the selected region (ASCII case ignored), in ranking order,
// at most five: the rows of the nodes page.
std::vector<const NodeRank*> shown_node_rows(const PageView& view, const std::string& region);

}  // namespace velkar::ui
