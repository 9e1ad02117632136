#include "ui/pages/latency_bars.hpp"

#include "ui/palette.hpp"

namespace velkar::ui {

LatencyBars latency_bars(const NodeRank& rank) {
  const float ms = rank.local_rtt_ms ? *rank.local_rtt_ms : static_cast<float>(rank.node.estimated_game_ms);
  if (ms < 210) return {ms, 4, 0xFF22C55E, kGreen};
  if (ms < 260) return {ms, 3, 0xFFF59E0B, kAmber};
  // A slow node keeps the amber text; only its bars turn red.
  return {ms, 2, 0xFFFF2A36, kAmber};
}

}  // namespace velkar::ui
