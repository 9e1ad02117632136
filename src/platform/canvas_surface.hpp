#pragma once
// An off-screen picture that a page paints through a Canvas. The window shells
// keep one of the client size for the life of the window (its fonts are made once
// at the window's DPI), paint every frame into it and copy it to the screen; the
// screenshot reads its pixels. Linux: a cairo image surface, text shaped by HarfBuzz.
// Windows: a memory DC with a DIB section, shapes with GDI+ and text with GDI.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "ui/canvas.hpp"

namespace velkar::os {

class CanvasSurface {
 public:
  virtual ~CanvasSurface() = default;

  virtual int width() const = 0;
  virtual int height() const = 0;

  // One paint: everything drawn through the canvas is in the pixels once it is
  // destroyed. One paint at a time.
  virtual std::unique_ptr<ui::Canvas> begin_paint() = 0;

  // Top-down rows of width x 4 bytes: blue, green, red and a fourth byte as drawn
  // (the layout the screenshot encoder takes).
  virtual std::expected<std::vector<std::uint8_t>, std::string> pixels() const = 0;
};

// dpi below 96 counts as 96. Errors: a size below 1 x 1, or the system refusing
// the bitmap.
std::expected<std::unique_ptr<CanvasSurface>, std::string> create_canvas_surface(int width, int height, int dpi);

}  // namespace velkar::os
