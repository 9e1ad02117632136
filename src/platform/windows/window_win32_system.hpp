#pragma once
// System calls the window makes that older Windows versions or Wine may lack;
// each is looked up when it is needed and a missing one changes nothing.
#include <windows.h>

namespace velkar::win {

// Per-monitor-v2 awareness for the whole process; Wine refuses it (error 87).
void request_per_monitor_dpi();

// The window's DPI, at least 96; 96 where the system cannot tell.
int window_dpi(HWND window);

// Dark, round-cornered frame where the desktop window manager offers it.
void request_dark_round_frame(HWND window);

}  // namespace velkar::win
