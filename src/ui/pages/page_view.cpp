/*
 * Copies the shared records into one PageView, so that painting and hit testing read plain values
 * with no lock held. Each record is copied in its own block, which makes the view consistent
 * within a record but not between two of them. The rows of the nodes page are then picked out of
 * that copy.
 */
#include "ui/pages/page_view.hpp"

#include "util/text.hpp"

namespace velkar::ui {

PageView page_view(const WindowState& state, float working_set_mib) {
  PageView view;
  view.tunnel = snapshot(*state.shared.tunnel_status);
  {
    const AccountView& account = *state.shared.account;
    std::lock_guard lock(account.mutex);
    view.user_name = account.user_name;
    view.display_name = account.display_name;
    view.nodes = account.nodes;
    view.ranking = account.ranking;
    view.auto_label = account.auto_label;
    view.best_node = account.best_node;
    view.account_loading = account.loading;
  }
  {
    PingStats& ping = *state.shared.ping_stats;
    std::lock_guard lock(ping.mutex);
    view.ping = {ping.last_rtt_ms, ping.avg_ms, ping.jitter_ms, ping.loss_pct};
    view.ping_history = ping.history;
  }
  {
    const TopupState& topup = *state.shared.topup;
    std::lock_guard lock(topup.mutex);
    view.topup_error = topup.error;
    view.topup_notice = topup.notice;
    view.order = topup.order;
    view.topup_busy = topup.busy;
  }
  view.connection_exists = state.connection_exists();
  view.working_set_mib = working_set_mib;
  return view;
}

// The pointers lead into view.ranking, so the view has to outlive the rows and keep its ranking
// unchanged. A region without a match gives an empty list.
std::vector<const NodeRank*> shown_node_rows(const PageView& view, const std::string& region) {
  std::vector<const NodeRank*> rows;
  for (const NodeRank& rank : view.ranking) {
    if (rows.size() == 5) break;
    if (ascii_iequals(rank.node.region, region)) rows.push_back(&rank);
  }
  return rows;
}

}  // namespace velkar::ui
