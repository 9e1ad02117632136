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

// Said when the best node's estimate is no better than the direct figure. The
// estimate is the node's score, the figure the window already shows as the
// automatic choice's "~{} ms": the measured round trip to the node plus the
// backend's estimate of the game leg, with its load and jitter; an unanswered
// node's 500 ms penalty rightly makes it no better than a route that works.
std::optional<std::string> ranking_vs_direct_text(const NodeRank* best, const std::optional<GamePathFigures>& direct);

// The dashboard's line, in the chart box's top left corner (the oldest samples),
// while connected: the panel is live, and a verdict on a connection that has
// ended would read as one on the route in use.
void paint_direct_gain_line(LogicalPainter& p, const WindowState& state, const PageView& view);
// The nodes page's line, below the rows.
void paint_ranking_vs_direct_line(LogicalPainter& p, const WindowState& state, const PageView& view);

}  // namespace velkar::ui
