#pragma once
// What both refreshes do with a finished ranking: the "Auto" choice offered on
// the nodes page and the dashboard, and writing it all into the AccountView.
#include <optional>
#include <string>
#include <vector>

#include "latency/ranking.hpp"
#include "ui/shared_records.hpp"
#include "ui/tasks/account_stamp.hpp"

namespace velkar::ui {

struct AutoChoice {
  std::string label;                     // "Auto: {name} (~{score} ms)" or kAutoLabelNoNode
  std::optional<std::string> best_node;  // id of the best-ranked node
};

AutoChoice auto_choice(const std::vector<NodeRank>& ranking);

// Ranking, auto label, best node and loading = false, unless the account or the
// region changed since `stamp`: the result then describes a view nobody has, and
// the refresh the change started owns the loading flag.
void publish_ranking(AccountView& view, AccountStamp stamp, std::vector<NodeRank> ranking);

}  // namespace velkar::ui
