#pragma once
// How a ranked node's latency looks on the nodes page: the figure shown, the
// signal bars and their colour, and the colour of the latency text.
#include "latency/ranking.hpp"
#include "ui/canvas.hpp"

namespace velkar::ui {

struct LatencyBars {
  float ms = 0;      // measured when a probe answered, else the backend's estimate
  int level = 0;     // bars lit, of four
  Argb bar = 0;      // colour of the lit bars
  ColorRef text = 0; // colour of "~N ms"
};

LatencyBars latency_bars(const NodeRank& rank);

}  // namespace velkar::ui
