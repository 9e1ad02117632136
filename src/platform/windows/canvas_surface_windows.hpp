#pragma once
// The Windows canvas surface: a top-down 32-bit DIB section selected into a
// memory DC, the nine fonts at the surface's DPI and a GDI+ session. The window
// copies the DC to the screen with BitBlt, so it is reachable here beside the port.
#include <windows.h>

#include <memory>

#include "platform/canvas_surface.hpp"
#include "platform/windows/gdi_text.hpp"
#include "platform/windows/gdiplus_api.hpp"

namespace velkar::win {

// A memory DC with a DIB section selected into it; both go, in reverse order, with
// the object.
class MemoryBitmap {
 public:
  MemoryBitmap(HDC dc, HBITMAP bitmap, void* bits);
  ~MemoryBitmap();
  MemoryBitmap(const MemoryBitmap&) = delete;
  MemoryBitmap& operator=(const MemoryBitmap&) = delete;

  HDC dc() const { return dc_; }
  const std::uint8_t* bits() const { return static_cast<const std::uint8_t*>(bits_); }

 private:
  HDC dc_;
  HBITMAP bitmap_;
  HGDIOBJ previous_;
  void* bits_;
};

class GdiplusCanvasSurface final : public os::CanvasSurface {
 public:
  GdiplusCanvasSurface(const GdiplusApi& api, std::unique_ptr<MemoryBitmap> bitmap, int width, int height, int dpi);

  int width() const override { return width_; }
  int height() const override { return height_; }
  std::unique_ptr<ui::Canvas> begin_paint() override;
  std::expected<std::vector<std::uint8_t>, std::string> pixels() const override;

  HDC dc() const { return bitmap_->dc(); }

 private:
  const GdiplusApi& api_;
  GdiplusSession session_;
  std::unique_ptr<MemoryBitmap> bitmap_;
  GdiFonts fonts_;
  int width_;
  int height_;
};

// The surface on a given table: the process's own, or a test's.
std::expected<std::unique_ptr<GdiplusCanvasSurface>, std::string> create_gdiplus_surface(const GdiplusApi& api,
                                                                                        int width, int height,
                                                                                        int dpi);

}  // namespace velkar::win
