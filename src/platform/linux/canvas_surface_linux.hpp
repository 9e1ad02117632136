#pragma once
// The Linux canvas surface: a cairo ARGB32 image surface. The X11 window puts
// the same surface to the screen, so it is reachable here beside the port.
#include <cairo.h>

#include "platform/canvas_surface.hpp"
#include "platform/linux/pango_text.hpp"

namespace velkar::os {

struct CairoSurfaceDestroy {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using CairoSurfacePtr = std::unique_ptr<cairo_surface_t, CairoSurfaceDestroy>;

class CairoCanvasSurface final : public CanvasSurface {
 public:
  CairoCanvasSurface(CairoSurfacePtr surface, int dpi);

  int width() const override;
  int height() const override;
  std::unique_ptr<ui::Canvas> begin_paint() override;
  std::expected<std::vector<std::uint8_t>, std::string> pixels() const override;

  cairo_surface_t* surface() const { return surface_.get(); }

 private:
  CairoSurfacePtr surface_;
  PangoFonts fonts_;
};

}  // namespace velkar::os
