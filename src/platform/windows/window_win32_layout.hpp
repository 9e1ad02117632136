#pragma once
// Where the window and its edit fields go, in device pixels. The window is placed
// twice: at its logical size before its DPI is known, then scaled once it is.
#include "ui/canvas.hpp"
#include "ui/window_host.hpp"

namespace velkar::win {

struct WindowPlacement {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const WindowPlacement&) const = default;
};

// The logical size centred on the screen, at least 40 from its top-left corner.
WindowPlacement initial_placement(int screen_width, int screen_height, int logical_width, int logical_height);

// The size scaled with the integer rule, centred, at least 20 from the top-left.
WindowPlacement scaled_placement(int screen_width, int screen_height, int logical_width, int logical_height, int dpi);

// The field inside the frame the sign-in screen draws for it.
ui::RectI edit_control_rect(ui::EditId id, int dpi);

}  // namespace velkar::win
