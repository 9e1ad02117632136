/*
 * Turns a ranking into the Auto choice and stores both in the account view under one lock, so that
 * a reader holding it sees them agree.
 */
#include "ui/tasks/ranking_result.hpp"

#include <fmt/format.h>

namespace velkar::ui {

AutoChoice auto_choice(const std::vector<NodeRank>& ranking) {
  if (ranking.empty()) return {std::string(kAutoLabelNoNode), std::nullopt};
  const NodeRank& best = ranking.front();
  return {fmt::format("Auto: {} (~{:.0f} ms)", best.node.name, best.score), best.node.id};
}

void publish_ranking(AccountView& view, AccountStamp stamp, std::vector<NodeRank> ranking) {
  // Made before the ranking is moved from, and before the lock to keep formatting outside it.
  AutoChoice choice = auto_choice(ranking);
  std::lock_guard lock(view.mutex);
  if (!same_account_and_region(view, stamp)) return;
  view.ranking = std::move(ranking);
  view.auto_label = std::move(choice.label);
  view.best_node = std::move(choice.best_node);
  view.loading = false;
}

}  // namespace velkar::ui
