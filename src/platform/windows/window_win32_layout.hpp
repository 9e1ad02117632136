#pragma once
// Where the window and its edit fields go, in device pixels. The window is placed
// twice: at its logical size before its DPI is known, then scaled once it is.
#include "ui/canvas.hpp"
#include "ui/window_placement.hpp"
#include "ui/window_host.hpp"

namespace velkar::win {

// Placement is portable (ui/window_placement.hpp); the Windows shell names it here.
using ui::initial_placement;
using ui::scaled_placement;
using ui::WindowPlacement;

// The field inside the frame the sign-in screen draws for it.
ui::RectI edit_control_rect(ui::EditId id, int dpi);

}  // namespace velkar::win
