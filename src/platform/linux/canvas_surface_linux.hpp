#pragma once
// The Linux canvas surface: a cairo ARGB32 image surface. The X11 window puts
// the same surface to the screen, so it is reachable here beside the port.
#include <cairo.h>

#include "platform/canvas_surface.hpp"
#include "platform/linux/text_shaper_linux.hpp"

namespace velkar::os {

struct CairoSurfaceDestroy {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using CairoSurfacePtr = std::unique_ptr<cairo_surface_t, CairoSurfaceDestroy>;

class CairoCanvasSurface final : public CanvasSurface {
 public:
  CairoCanvasSurface(CairoSurfacePtr surface, std::shared_ptr<const WindowFonts> fonts);

  int width() const override;
  int height() const override;
  std::unique_ptr<ui::Canvas> begin_paint() override;
  std::expected<std::vector<std::uint8_t>, std::string> pixels() const override;

  cairo_surface_t* surface() const { return surface_.get(); }

 private:
  CairoSurfacePtr surface_;
  std::shared_ptr<const WindowFonts> fonts_;
};

// An image surface that draws with fonts already opened (the window's own, shared
// with its fields).
std::expected<std::unique_ptr<CanvasSurface>, std::string> create_canvas_surface(
    int width, int height, std::shared_ptr<const WindowFonts> fonts);

}  // namespace velkar::os
