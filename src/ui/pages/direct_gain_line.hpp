#pragma once
// What the relay saves against the player's direct route, in the game's own
// pings: one line on the dashboard's live panel and one on the nodes page, each
// shown only when there is a like-for-like figure to show.
#include <optional>
#include <string>

#include "game/game_ping_record.hpp"
#include "latency/ranking.hpp"
#include "ui/logical_painter.hpp"
#include "ui/pages/page_view.hpp"
#include "ui/window_state.hpp"

namespace velkar::ui {

struct GainLine {
  std::string text;
  bool relay_better = false;
};

// "เร็วกว่าต่อตรง 23 ms", "ช้ากว่าต่อตรง 5 ms — ลองเปลี่ยนโหนด", with the jitter
// after it; none without a comparison.
std::optional<GainLine> direct_gain_text(const GainResult& result);

// The ranking's own estimate of the game's ping through a node: the round trip
// it measured to the node (its country estimate when unanswered) plus the
// backend's estimate of the game leg, the latency part of the node's score.
float ranked_game_ping_ms(const NodeRank& rank);

// Said when the best node's estimate is no better than the direct figure.
std::optional<std::string> ranking_vs_direct_text(const NodeRank* best, const std::optional<GamePathFigures>& direct);

// The dashboard's line, in the chart box's top left corner (the oldest samples).
void paint_direct_gain_line(LogicalPainter& p, const WindowState& state);
// The nodes page's line, below the rows.
void paint_ranking_vs_direct_line(LogicalPainter& p, const WindowState& state, const PageView& view);

}  // namespace velkar::ui
