#pragma once
// The small line icons of the four sidebar items.
#include "ui/logical_painter.hpp"

namespace velkar::ui {

// Item 0 a lightning bolt, 1 a server box, 2 a ring with a dot, 3 signal bars,
// inside the 16 x 16 logical box whose top-left corner is (x, y).
void paint_sidebar_icon(LogicalPainter& p, int item, float x, float y, Argb color);

}  // namespace velkar::ui
