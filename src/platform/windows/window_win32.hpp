#pragma once
// What the window procedure works on. It lives in run_window_shell for the
// window's whole life and is reached through the window's user data.
#include <windows.h>

#include <memory>
#include <optional>

#include "platform/canvas_surface.hpp"
#include "platform/window_shell.hpp"
#include "platform/windows/window_win32_handles.hpp"
#include "platform/windows/window_win32_host.hpp"
#include "platform/windows/window_win32_posts.hpp"

namespace velkar::win {

inline constexpr UINT_PTR kTickTimer = 1;
inline constexpr COLORREF kEditBackground = RGB(22, 22, 31);
inline constexpr UINT kTickMilliseconds = 250;

struct ShellWindow {
  os::WindowEvents& events;
  std::shared_ptr<PostTarget> posts;
  HBRUSH edit_brush = nullptr;
  UniqueFont edit_font;  // goes after the window, whose fields use it
  int dpi = 96;
  std::unique_ptr<os::CanvasSurface> surface;
  std::optional<Win32WindowHost> host;
  std::optional<ui::EditId> focused;
  bool leave_asked = false;  // TrackMouseEvent will tell of the pointer leaving
  // From started() to WM_DESTROY: events reach the core, and the window's end
  // ends the message loop.
  bool live = false;
};

LRESULT CALLBACK shell_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// Copies one full frame to the window (or validates it when there is none yet).
void paint_window(HWND window, ShellWindow& shell);

// The picture and the fields at this DPI for the window's current client size:
// a new surface, a new field font, the fields moved into their frames.
std::expected<void, std::string> scale_contents(HWND window, ShellWindow& shell, int dpi);

}  // namespace velkar::win
