/*
 * Creates cairo image surfaces, lends them out for painting and copies their pixels. A surface is
 * wrapped only after its size and cairo's status have been checked. The canvas from begin_paint
 * borrows both the surface and the fonts, so it has to go before this object does. Its destructor
 * flushes the drawing, so read pixels once the paint's canvas is gone.
 */
#include "platform/linux/canvas_surface_linux.hpp"

#include <cstring>

#include <fmt/format.h>

#include "platform/linux/canvas_cairo.hpp"
#include "ui/scale.hpp"

namespace velkar::os {

CairoCanvasSurface::CairoCanvasSurface(CairoSurfacePtr surface, std::shared_ptr<const WindowFonts> fonts)
    : surface_(std::move(surface)), fonts_(std::move(fonts)) {}

int CairoCanvasSurface::width() const { return cairo_image_surface_get_width(surface_.get()); }
int CairoCanvasSurface::height() const { return cairo_image_surface_get_height(surface_.get()); }

std::unique_ptr<ui::Canvas> CairoCanvasSurface::begin_paint() {
  return std::make_unique<CairoCanvas>(surface_.get(), *fonts_);
}

// ARGB32 is one native-endian word per pixel: blue, green, red, alpha in memory
// on the little-endian machines this builds for.
std::expected<std::vector<std::uint8_t>, std::string> CairoCanvasSurface::pixels() const {
  cairo_surface_flush(surface_.get());
  const std::size_t row = static_cast<std::size_t>(width()) * 4;
  // Cairo sets the distance between rows, which may include padding. Copying row by row leaves
  // that out: 10 x 2 pixels give 80 bytes, with the second row at 40.
  const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface_.get()));
  const unsigned char* data = cairo_image_surface_get_data(surface_.get());
  std::vector<std::uint8_t> out(row * static_cast<std::size_t>(height()));
  for (std::size_t y = 0; y < static_cast<std::size_t>(height()); ++y) {
    std::memcpy(out.data() + y * row, data + y * stride, row);
  }
  return out;
}

std::expected<std::unique_ptr<CanvasSurface>, std::string> create_canvas_surface(
    int width, int height, std::shared_ptr<const WindowFonts> fonts) {
  if (width < 1 || height < 1) return std::unexpected(fmt::format("bad canvas size {} x {}", width, height));
  CairoSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  // Cairo reports failure through the status of the surface it returns, not through a null
  // pointer.
  if (const cairo_status_t status = cairo_surface_status(surface.get()); status != CAIRO_STATUS_SUCCESS) {
    return std::unexpected(fmt::format("cairo image surface {} x {}: {}", width, height,
                                       cairo_status_to_string(status)));
  }
  return std::make_unique<CairoCanvasSurface>(std::move(surface), std::move(fonts));
}

// Opens a set of fonts for this surface alone, at the dpi that ui::Scale gives back for the one
// asked for.
std::expected<std::unique_ptr<CanvasSurface>, std::string> create_canvas_surface(int width, int height, int dpi) {
  return create_canvas_surface(width, height, std::make_shared<const WindowFonts>(ui::Scale(dpi).dpi()));
}

}  // namespace velkar::os
