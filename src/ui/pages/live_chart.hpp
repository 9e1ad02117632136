#pragma once
// The ping chart of the dashboard's live card.
#include <cstdint>
#include <optional>
#include <vector>

#include "ui/logical_painter.hpp"

namespace velkar::ui {

// The grid, and with two or more answered samples the line through them; an
// unanswered sample keeps its place on the time axis but draws no point.
void paint_live_chart(LogicalPainter& p, const std::vector<std::optional<std::uint32_t>>& history);

}  // namespace velkar::ui
