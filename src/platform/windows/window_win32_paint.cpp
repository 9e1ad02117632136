/*
 * Draws a whole frame off screen and then copies it to the window. The core paints the canvas, is
 * shown the resulting pixels through painted, and only then do they reach the screen.
 */
#include "platform/windows/window_win32.hpp"

namespace velkar::win {
namespace {

void copy_to_screen(HDC dc, const std::uint8_t* bgra, int width, int height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // the surface's rows run top-down
  info.bmiHeader.biPlanes = 1;
  // A row is width * 4 bytes, so it needs no padding to meet the DIB's 4-byte alignment.
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(width), static_cast<DWORD>(height), 0, 0, 0, static_cast<UINT>(height),
                    bgra, &info, DIB_RGB_COLORS);
}

}  // namespace

void paint_window(HWND window, ShellWindow& shell) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(window, &ps);
  if (shell.live && shell.surface) {
    os::CanvasSurface& surface = *shell.surface;
    const int width = surface.width();
    const int height = surface.height();
    {
      const auto canvas = surface.begin_paint();
      if (canvas) shell.events.paint(*canvas, width, height);
    }
    if (const auto pixels = surface.pixels()) {
      shell.events.painted(pixels->data(), width, height);
      copy_to_screen(dc, pixels->data(), width, height);
    }
  }
  // Reached even when nothing was drawn, because an update region left unvalidated would bring
  // WM_PAINT back endlessly.
  EndPaint(window, &ps);
}

}  // namespace velkar::win
