#pragma once
// The small line icons of the sidebar items, each inside the 16 x 16 logical box
// whose top-left corner is (x, y).
#include "ui/logical_painter.hpp"

namespace velkar::ui {

void paint_bolt_icon(LogicalPainter& p, float x, float y, Argb color);
void paint_server_icon(LogicalPainter& p, float x, float y, Argb color);
void paint_ring_icon(LogicalPainter& p, float x, float y, Argb color);
void paint_signal_icon(LogicalPainter& p, float x, float y, Argb color);

}  // namespace velkar::ui
